/*
 * Sends the "buy" command through the dispatcher to a test server and checks what reaches the
 * site, what answer the page gets and whether xdg-open is called. A state has to exist before
 * buy() is called: signed_in() makes one with a token in the main session slot, and its result may
 * be dropped, as some tests do. Routing kPayPath again replaces the server's reply, and the
 * fixture's opener records the commands it is given.
 */
#include "core/account/purchase.hpp"

#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/tests/fixture.hpp"
#include "testing/test_server.hpp"

namespace launcher_lib {
namespace {

using shell::Json;
namespace handlers = testing::handlers;

constexpr const char* kPayPath = "/api/lanceur/achat";
// The escaped space and the query must reach the opener unchanged, so decoding or encoding the
// address a second time would make the comparison fail.
const std::string kPage = "https://paiement.example/session/abc%20def?x=1";

class PurchaseTest : public ::testing::Test, protected test::CoreFixture {
protected:
  // The id member is one the launcher has no use for here; a reply that carries it must still be
  // accepted.
  PurchaseTest() { server.route(kPayPath, handlers::reply(200, R"({"url":")" + kPage + R"(","id":7})")); }

  std::shared_ptr<LauncherState> signed_in(std::optional<http::Http> client = std::nullopt) {
    auto s = make_state(temp / "Avorane", std::nullopt, false, test::test_endpoints(server.url("")), std::move(client));
    // The session is put straight into the slot, so no sign-in request adds to the server's
    // request count.
    s->session.session = OpenSession{api::Secret(std::string("jeton-principal")), "léa", false};
    return s;
  }
  test::Answer buy(std::string pack = "coffre", bool terms = true) {
    return test::dispatch(app, "buy", {{"pack", std::move(pack)}, {"terms", terms}});
  }

  testing::TestServer server;
};

TEST_F(PurchaseTest, OpensThePaymentPageWithOneArgument) {
  const auto s = signed_in();
  test::LogCapture log(kLogTarget);
  // The pack has plain spaces in front and U+3000, a wide Unicode space, behind; the request
  // carries the bare "coffre", so trimming is not limited to ASCII. Refused terms are passed on as
  // false for the site to judge, not stopped in the launcher.
  const auto answer = buy("  coffre\u3000", false);
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, Json(nullptr));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, R"({"pack":"coffre","terms":false})");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer jeton-principal");
  EXPECT_EQ(opener.calls(), (std::vector<Command>{Command{"xdg-open", {kPage}}}));
  EXPECT_EQ(log.count("info page de paiement ouverte pack=coffre"), 1u);
  EXPECT_TRUE(s->session.session);  // kept
  EXPECT_FALSE(s->session.lock.is_locked());
}

TEST_F(PurchaseTest, SignedOutSendsNothing) {
  make_state(temp / "Avorane", std::nullopt, false, test::test_endpoints(server.url("")));
  const auto answer = buy();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, (Json{{"kind", "signedOut"}, {"message", "Connectez-vous d'abord."}}));
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(opener.calls().empty());
}

TEST_F(PurchaseTest, AnExpiredSessionEmptiesTheMainSlot) {
  const auto s = signed_in();
  s->beta_session.session = OpenSession{api::Secret(std::string("jeton-beta")), "léa", false};
  // A 401 differs from the other refusals: the server's own message is passed on under the kind
  // signedOut, and the slot whose token was used is emptied.
  server.route(kPayPath, handlers::reply(401, R"({"message":"Session expirée, reconnectez-vous."})"));
  const auto answer = buy();
  EXPECT_EQ(answer.value, (Json{{"kind", "signedOut"}, {"message", "Session expirée, reconnectez-vous."}}));
  EXPECT_FALSE(s->session.session);
  EXPECT_TRUE(s->beta_session.session);  // the test server's slot is not touched
  EXPECT_TRUE(opener.calls().empty());
}

TEST_F(PurchaseTest, RefusalsAndUnreadableRepliesOpenNothing) {
  const auto s = signed_in();
  const Json bad_reply = {{"kind", "error"}, {"message", "Réponse du serveur illisible : mettez le lanceur à jour."}};
  // The first six replies have status 200 but no usable address: plain http, a raw space, null,
  // another key, an empty body, and an array with one element too many. They share one message.
  // The 409 hands on the server's text, while the 500 has no JSON message to show, so the answer
  // is built from its status.
  const std::pair<testing::Handler, Json> cases[] = {
      {handlers::reply(200, R"({"url":"http://paiement.example/"})"), bad_reply},
      {handlers::reply(200, R"({"url":"https://paiement.example/a b"})"), bad_reply},
      {handlers::reply(200, R"({"url":null})"), bad_reply},
      {handlers::reply(200, R"({"lien":"https://paiement.example/"})"), bad_reply},
      {handlers::reply(200, ""), bad_reply},
      {handlers::reply(200, R"(["https://paiement.example/", 1])"), bad_reply},
      {handlers::reply(409, R"({"message":"Ce pack n'est plus en vente."})"),
       Json{{"kind", "error"}, {"message", "Ce pack n'est plus en vente."}}},
      {handlers::reply(500, "<html>panne</html>"),
       Json{{"kind", "error"}, {"message", "Le serveur a refusé la demande (500 Internal Server Error)."}}},
  };
  for (const auto& [reply, error] : cases) {
    server.route(kPayPath, reply);
    const auto answer = buy();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, error);
  }
  EXPECT_TRUE(opener.calls().empty());
  // Unlike a 401, these replies leave the session in place, and the purchase below depends on it.
  EXPECT_TRUE(s->session.session);
  // The array form of the reply.
  server.route(kPayPath, handlers::reply(200, R"([")" + kPage + R"("])"));
  EXPECT_TRUE(buy().ok);
  EXPECT_EQ(opener.calls().size(), 1u);
}

TEST_F(PurchaseTest, AnOpenerThatCannotStartIsTheAnswer) {
  signed_in();
  test::LogCapture log(kLogTarget);
  // The site's reply is good here; the failure comes afterwards, when the command is started, and
  // it becomes the answer to the page.
  opener.fail_with(error::LauncherError::launch("No such file or directory (os error 2)"));
  const auto answer = buy();
  EXPECT_EQ(answer.value,
            (Json{{"kind", "error"}, {"message", "Le jeu n'a pas pu être lancé : No such file or directory (os error 2)"}}));
  // The info line is present even though the opener failed, so in a log it marks the attempt, not
  // a page on screen.
  EXPECT_EQ(log.count("info page de paiement ouverte pack=coffre"), 1u);
}

TEST_F(PurchaseTest, AClientThatFailedItsSetUpSendsNothing) {
  http::Settings broken;
  broken.roots_pem = "not a certificate";
  // Building the client with bad roots does not fail at this point; the error is kept and comes
  // out as the answer to the command, before anything is sent.
  signed_in(http::Http::shared_client(runtime.executor(), broken));
  const auto answer = buy();
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.value["message"].get<std::string>().starts_with("Réglages du lanceur invalides : "));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(PurchaseTest, WaitsForTheMainSlot) {
  const auto s = signed_in();
  auto held = s->session.lock.try_lock();
  ASSERT_TRUE(held);
  // buy() blocks until it is answered, and the answer cannot come while this thread holds the
  // lock, so the call needs a thread of its own.
  auto answer = std::async(std::launch::async, [this] { return buy(); });
  while (s->session.lock.waiting() == 0) std::this_thread::yield();
  // The loop above ends once the purchase is queued on the lock. Without that wait, a count of
  // zero could just mean that the other thread had not started yet.
  EXPECT_EQ(server.request_count(), 0u);
  held->unlock();
  EXPECT_TRUE(answer.get().ok);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(PurchaseTest, ArgumentsAreRequired) {
  signed_in();
  // Argument errors are plain strings naming the key, not the kind and message object of the other
  // failures, and they come before any request.
  const auto missing = test::dispatch(app, "buy", {{"pack", "coffre"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, Json("invalid args `terms` for command `buy`: command buy missing required key terms"));
  const auto mistyped = test::dispatch(app, "buy", {{"pack", 3}, {"terms", true}});
  EXPECT_EQ(mistyped.value, Json("invalid args `pack` for command `buy`: invalid type: integer `3`, expected a string"));
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace launcher_lib
