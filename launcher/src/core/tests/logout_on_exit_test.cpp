/*
 * Checks that leaving the launcher signs out the open sessions, the site's slot first and the test
 * server's second, and empties both whatever the servers answer. The tests put sessions straight
 * into the state, run `logout_on_exit` to its end and then read the requests that a local test
 * server recorded. One test goes through `on_run_event` instead, which finds the state registered
 * with the application.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "core/startup/startup.hpp"
#include "core/tests/fixture.hpp"
#include "testing/test_server.hpp"

namespace launcher_lib {
namespace {

using namespace std::chrono_literals;
namespace handlers = testing::handlers;

OpenSession session(std::string token, std::string name) {
  return OpenSession{api::Secret(std::move(token)), std::move(name), false};
}

class LogoutOnExitTest : public ::testing::Test, protected test::CoreFixture {
protected:
  // The site's API under /site and the test server's under /beta of the test server.
  Endpoints endpoints() const {
    // Both APIs live on one server under different prefixes, so a request's path tells which slot
    // sent it, and the server's list gives the order across both.
    const std::string site = server.url("/site");
    return Endpoints{site, site, site + "/jeu", server.url("/beta"), "beta.test:5556"};
  }

  void run_exit(std::chrono::milliseconds limit = kExitLogoutLimit) {
    runtime.block_on([&]() { return logout_on_exit(state, limit); });
  }

  testing::TestServer server;
  // Declared after `server`, because its initialiser calls `endpoints()`, which needs the server's
  // address.
  std::shared_ptr<LauncherState> state = make_state(temp / "Avorane", std::nullopt, false, endpoints());
};

TEST_F(LogoutOnExitTest, NothingIsSentWithoutASession) {
  run_exit();
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(LogoutOnExitTest, BothSessionsAreSignedOutTheSiteFirst) {
  // The two replies differ in status and body, and "anything" is not JSON: a success is accepted
  // without reading what it says.
  server.route("/site/api/lanceur/deconnexion", handlers::reply(204, ""));
  server.route("/beta/api/lanceur/deconnexion", handlers::reply(200, "anything"));
  state->session.session = session("main-token", "léa");
  state->beta_session.session = session("beta-token", "léa");

  run_exit();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/site/api/lanceur/deconnexion");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer main-token");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[1].path, "/beta/api/lanceur/deconnexion");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer beta-token");
  // The slot is emptied as well as signed out on the server, so the token does not stay in the
  // state.
  EXPECT_FALSE(state->session.session);
  EXPECT_FALSE(state->beta_session.session);
}

TEST_F(LogoutOnExitTest, ASilentOrRefusingServerDoesNotStopTheOtherSlot) {
  server.route("/site/api/lanceur/deconnexion", handlers::no_reply());
  // A refusal such as 401 also ends that slot's sign-out, and the session is dropped all the same.
  server.route("/beta/api/lanceur/deconnexion", handlers::reply(401, R"({"message":"expirée"})"));
  state->session.session = session("main-token", "a");
  state->beta_session.session = session("beta-token", "a");

  // The site never answers: its limit ends the wait. Each slot has that
  // long, so it must leave the test server's sign-out time to arrive.
  run_exit(1s);
  const auto requests = server.requests();
  // The unanswered request counts too, as the server records it on arrival. The limit applies to
  // each slot, so the first one's wait uses up none of the second's time.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/beta/api/lanceur/deconnexion");
  EXPECT_FALSE(state->session.session);
  EXPECT_FALSE(state->beta_session.session);
}

TEST_F(LogoutOnExitTest, OnlyTheOpenSlotIsSignedOut) {
  // Answers any path, so a request wrongly sent for the empty site slot would be counted below.
  server.fallback(handlers::reply(204, ""));
  state->beta_session.session = session("beta-token", "a");
  run_exit();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/beta/api/lanceur/deconnexion");
}

TEST_F(LogoutOnExitTest, AClientThatFailedItsSetUpSendsNothing) {
  http::Settings broken;
  broken.roots_pem = "not a certificate";
  auto failed =
      make_state(temp / "Avorane", std::nullopt, false, endpoints(), http::Http::shared_client(runtime.executor(), broken));
  // Confirms the precondition: the bad certificate text must have failed the client's set-up, or
  // the zero requests below would prove nothing about that case.
  ASSERT_TRUE(failed->http.setup_error());
  failed->session.session = session("main-token", "a");
  runtime.block_on([&]() { return logout_on_exit(failed); });
  EXPECT_EQ(server.request_count(), 0u);
  // The session is dropped even though no sign-out could be sent.
  EXPECT_FALSE(failed->session.session);
}

TEST_F(LogoutOnExitTest, TheExitEventSignsOutThroughTheRegisteredState) {
  server.fallback(handlers::reply(204, ""));
  state->session.session = session("main-token", "a");
  on_run_event(app, shell::RunEvent::ExitRequested);  // only the final exit counts
  EXPECT_EQ(server.request_count(), 0u);
  on_run_event(app, shell::RunEvent::Exit);
  // The count is read with no wait in between, so the event handler must return only after the
  // sign-out is finished.
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_FALSE(state->session.session);
}

TEST_F(LogoutOnExitTest, TheExitWaitsForAHolderOfTheSlot) {
  server.fallback(handlers::reply(204, ""));
  state->session.session = session("main-token", "a");
  // Takes the slot's lock as a game start would, so the sign-out has to queue behind it.
  auto held = state->session.lock.try_lock();
  ASSERT_TRUE(held);
  // Runs as a task of its own, because this thread holds the lock and has to release it later.
  auto exit = runtime.spawn([&]() { return logout_on_exit(state); });
  // A game start still holds the slot: the sign-out has not begun.
  while (state->session.lock.waiting() == 0) std::this_thread::yield();
  // The sign-out is now known to be queued on the lock, so a count of zero means that it waits and
  // not that it has yet to start.
  EXPECT_EQ(server.request_count(), 0u);
  // Has to come before `exit.get()`, which would otherwise wait forever for a task that needs this
  // lock.
  held->unlock();
  exit.get();
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace launcher_lib
