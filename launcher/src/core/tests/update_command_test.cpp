/*
 * Runs the update command end to end against a local server. publish builds a tiny release and
 * serves it, state_for registers a state that points at a given address, and call sends the
 * command and returns its answer. That answer comes before the work is done: the run continues in
 * the background, so the tests call wait_until_idle before they read the final status. Progress
 * records leave as "maj" events, which the tests read from the backend or through a listener.
 * publish has to come before any use of the server's address.
 */
#include "core/commands/update_command.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "core/commands/dispatcher.hpp"
#include "core/tests/fixture.hpp"
#include "testkit/distribution_server.hpp"
#include "testkit/release_generator.hpp"

namespace launcher_lib {
namespace {

namespace fs = std::filesystem;
using shell::Json;

class UpdateCommandTest : public ::testing::Test, protected test::CoreFixture {
protected:
  // A small published release served by the test distribution server.
  void publish(testkit::ReleaseOptions options = {}) {
    const fs::path source = temp / "source";
    fs::create_directories(source / "bin");
    fs::create_directories(source / "game/data");
    // The stream is a temporary that closes at the end of the statement, so the bytes are written
    // out before the permissions are changed and the release is generated.
    std::ofstream(source / "bin/avorane") << "#!/bin/sh\necho Avorane\n";
    fs::permissions(source / "bin/avorane", fs::perms::owner_all, fs::perm_options::add);
    std::ofstream(source / "game/data/a.bin") << std::string(3000, 'a');
    std::ofstream(source / "game/data/b.bin") << "b";
    auto generated = testkit::generate_release(source, temp / "published", options);
    ASSERT_TRUE(generated) << generated.error();
    server = std::make_unique<testkit::DistributionServer>(temp / "published");
  }

  std::shared_ptr<LauncherState> state_for(const std::string& site) {
    // One server plays several roles: the first three addresses are the same, and the beta address
    // is a path below it.
    Endpoints endpoints{site, site, site, site + "/beta", "beta.test:5556"};
    return make_state(temp / "Avorane", std::nullopt, false, endpoints);
  }

  // Sends `update` and gives its answer.
  std::pair<bool, Json> call(Json args) {
    // Shared ownership keeps the promise alive for as long as the responder holds its callback,
    // and makes the lambda copyable although a promise can only be moved.
    auto promise = std::make_shared<std::promise<std::pair<bool, Json>>>();
    auto answered = promise->get_future();
    shell::Invocation invocation{"update", std::move(args), shell::Responder([promise](bool ok, Json value) {
                                   // A promise takes one value, so a second answer to the same
                                   // invocation would throw here.
                                   promise->set_value({ok, std::move(value)});
                                 })};
    EXPECT_TRUE(invoke_handler(app, invocation));
    return answered.get();
  }

  // Waits (bounded) until no run is under way any more.
  void wait_until_idle(LauncherState& state) {
    // At most 2000 waits of 10 ms, about 20 seconds. Each turn reads a copy of the status, so no
    // lock is held while sleeping. The loop relies on running being set before the command
    // answers; otherwise it could end before the run had begun.
    for (int i = 0; i < 2000 && state.update.copy().running; ++i) { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }
    ASSERT_FALSE(state.update.copy().running) << "the update task did not end";
  }

  // Null until publish is called. As a member of the derived class it is destroyed before the
  // CoreFixture base, and so before the temporary folder whose files it serves.
  std::unique_ptr<testkit::DistributionServer> server;
};

TEST_F(UpdateCommandTest, ARunEndsReadyAndKnowsTheProgram) {
  publish();
  auto state = state_for(server->base_url());
  const auto [ok, value] = call(Json{{"full", false}});
  EXPECT_TRUE(ok);
  // The answer carries no result: success means the request was accepted, and the outcome is found
  // in the status.
  EXPECT_TRUE(value.is_null());
  wait_until_idle(*state);
  const UpdateStatus status = state->update.copy();
  EXPECT_EQ(status.progress.phase, update::Phase::Ready);
  // The program is a relative path, not joined to the install folder, and ready_program hands it
  // back unchanged.
  EXPECT_EQ(status.program, fs::path("bin/avorane"));
  EXPECT_TRUE(fs::exists(temp / "Avorane/game/data/a.bin"));
  auto program = ready_program(*state);
  ASSERT_TRUE(program);
  EXPECT_EQ(*program, fs::path("bin/avorane"));
  // The page saw the run from its first record to its last.
  const auto records = backend->payloads("maj");
  ASSERT_FALSE(records.empty());
  EXPECT_NE(records.front().find("\"phase\":\"checking\""), std::string::npos);
  EXPECT_NE(records.back().find("\"phase\":\"ready\""), std::string::npos);
}

TEST_F(UpdateCommandTest, AHandOverThatCannotStartKeepsThisLauncherAndUpdatesTheGame) {
  // A newer launcher whose program the system refuses to run.
  const fs::path published_app = temp / "published-app";
  fs::create_directories(published_app / "Contents/MacOS");
  // Text with no "#!" line, marked executable below: the start is refused for the file's format,
  // not for missing permission.
  std::ofstream(published_app / "Contents/MacOS/prog") << "pas un programme\n";
  fs::permissions(published_app / "Contents/MacOS/prog", fs::perms::owner_all, fs::perm_options::add);
  // The offered version has to be newer than the running launcher's, or no hand-over would be
  // tried and the warning expected below would not appear.
  publish({.launcher_latest = "0.5.0", .launcher_app = published_app});
  // This launcher, in its application folder.
  const fs::path app_dir = temp / "Avorane.app";
  fs::create_directories(app_dir / "Contents/MacOS");
  std::ofstream(app_dir / "Contents/MacOS/prog") << "lanceur en place\n";
  const update::relaunch::SelfUpdate bundle{app_dir, app_dir / "Contents/MacOS/prog"};
  Endpoints endpoints{server->base_url(), server->base_url(), server->base_url(), server->base_url() + "/beta", "beta.test:5556"};
  // Passing the bundle is what makes a self-update possible. state_for passes none, so the tests
  // that use it update just the game.
  auto state = make_state(temp / "Avorane", bundle, false, endpoints);

  // Capturing starts before the call, because the background run may log at once.
  test::LogCapture log(kLogTarget);
  EXPECT_TRUE(call(Json{{"full", false}}).first);
  wait_until_idle(*state);
  // The hand-over was tried, failed and was rolled back; the next run kept
  // this launcher and brought the game up to date.
  EXPECT_EQ(log.count("warning nouveau lanceur non démarré error="), 1u) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.count("info jeu à jour version=1.0.0"), 1u);
  EXPECT_EQ(state->update.copy().progress.phase, update::Phase::Ready);
  EXPECT_EQ(state->update.copy().program, fs::path("bin/avorane"));
  // The old content is back at the old path and no ".ancien" folder remains, so the rollback
  // restored this launcher and left no second copy.
  EXPECT_EQ(testing::read_file(bundle.exe), "lanceur en place\n");
  EXPECT_FALSE(fs::exists(temp / "Avorane.app.ancien"));
  EXPECT_TRUE(fs::exists(temp / "Avorane/game/data/a.bin"));
  // No successor is running, so this launcher must not have asked to quit.
  EXPECT_EQ(backend->quit_count(), 0u);
}

TEST_F(UpdateCommandTest, ASecondCallDuringARunStartsNothing) {
  publish();
  // Hold the release description back until both calls are answered.
  server->script("/version.json", {testkit::Fault::serve().after(std::chrono::milliseconds(300))});
  auto state = state_for(server->base_url());
  EXPECT_TRUE(call(Json{{"full", false}}).first);
  // The arguments differ from the first call, yet the answer is the same success with null: a
  // request during a run is neither queued nor reported as an error.
  const auto [ok, value] = call(Json{{"full", true}});
  EXPECT_TRUE(ok);
  EXPECT_TRUE(value.is_null());
  wait_until_idle(*state);
  // A second run would have fetched the description again, so a single request proves that none
  // was started.
  EXPECT_EQ(server->requests_for("/version.json").size(), 1u);
}

TEST_F(UpdateCommandTest, AFailedRunClearsTheBusyFlag) {
  auto state = state_for("http://127.0.0.1:9");  // nothing listens there
  EXPECT_TRUE(call(Json{{"full", false}}).first);
  wait_until_idle(*state);
  const UpdateStatus status = state->update.copy();
  EXPECT_EQ(status.progress.phase, update::Phase::Failed);
  // This wording says "site", whereas LauncherError::unreachable says "serveur": the text in a
  // progress record is a different one.
  EXPECT_EQ(status.progress.message, "Le site d'Avorane est injoignable. Vérifiez votre connexion et réessayez.");
  EXPECT_FALSE(status.program);
  EXPECT_FALSE(ready_program(*state));
}

TEST_F(UpdateCommandTest, AnExceptionInTheRunClearsTheBusyFlag) {
  // A fault after the run's end (here a listener of the final record throws)
  // ends the task with an exception: the next call must start a new run.
  auto state = state_for("http://127.0.0.1:9");  // nothing listens there
  // Atomic because the listener may run on the thread of the update task while the test thread
  // reads the count.
  std::atomic<int> failed_records{0};
  app.listen("maj", [&](std::string_view payload) {
    if (payload.find("\"phase\":\"failed\"") == std::string_view::npos) return;
    // Counted before the throw, which would otherwise skip it.
    ++failed_records;
    throw std::runtime_error("panne de la fenêtre");
  });
  // The second pass is the real check: had running stayed true, the second call would start
  // nothing and the count would remain 1.
  for (int run = 1; run <= 2; ++run) {
    EXPECT_TRUE(call(Json{{"full", false}}).first);
    wait_until_idle(*state);
    EXPECT_EQ(failed_records.load(), run);
  }
}

TEST_F(UpdateCommandTest, ArgumentsAndTransportErrors) {
  auto state = state_for("http://127.0.0.1:9");
  const auto missing = call(Json::object());
  EXPECT_FALSE(missing.first);
  // A missing argument is answered with a plain string, not with the kind and message object of a
  // LauncherError, and it is found before a run begins.
  EXPECT_EQ(missing.second, "invalid args `full` for command `update`: command update missing required key full");
  EXPECT_FALSE(state->update.copy().running);

  http::Settings broken;
  broken.roots_pem = "not a certificate";
  // A bad certificate does not make the construction fail. The client keeps the error, and the
  // command reports it when it is called.
  auto failed = http::Http::shared_client(runtime.executor(), broken);
  ASSERT_TRUE(failed.setup_error());
  app = shell::AppHandle(backend);  // a fresh registry for the second state
  make_state(temp / "Avorane", std::nullopt, false, test::test_endpoints(), failed);
  const auto refused = call(Json{{"full", false}});
  EXPECT_FALSE(refused.first);
  EXPECT_EQ(refused.second["kind"], "error");
  // Just the prefix of the Settings variant is compared; what follows describes the certificate
  // problem in words this test does not fix.
  EXPECT_TRUE(refused.second["message"].get<std::string>().starts_with("Réglages du lanceur invalides : "));
}

}  // namespace
}  // namespace launcher_lib
