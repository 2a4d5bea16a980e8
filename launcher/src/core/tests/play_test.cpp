#include "core/account/play.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/account/account.hpp"
#include "core/commands/update_command.hpp"
#include "core/tests/fixture.hpp"
#include "game/game.hpp"
#include "site/stand_in_site.hpp"
#include "testing/test_ca.hpp"
#include "testkit/distribution_server.hpp"
#include "testkit/release_generator.hpp"

namespace launcher_lib {
namespace {

namespace fs = std::filesystem;
namespace site = testing::site;
using error::LauncherError;
using site::Side;

constexpr const char* kBetaAddress = "beta.avorane.test:5556";

// The play commands against the stand-in site (TLS) and a distribution server
// publishing the stand-in game client as the game's program.
class PlayTest : public ::testing::Test, protected test::CoreFixture {
protected:
  // The order counts: the release must be published before the update server opens its folder, and
  // the state needs the server's address.
  PlayTest() {
    publish("1.0.0", "version.json", "officielle");
    server = std::make_unique<testkit::DistributionServer>(temp / "published");
    // The launcher runs from its application folder, so it can update itself.
    fs::create_directories(exe.parent_path());
    // The content is only a marker, read back later to show whether the launcher's program was
    // replaced.
    std::ofstream(exe) << "lanceur 0.4.0";
    state =
        make_state(temp / "Avorane", update::relaunch::SelfUpdate{app_folder, exe}, false,
                   Endpoints{stand_in.site(), stand_in.api(), server->base_url(), stand_in.beta_api(), kBetaAddress}, client());
  }

  // Publishes one release into the shared folder. `release_file` picks the channel, "version.json"
  // for the official copy or "version-beta.json" for the beta, so both can be on offer together.
  // `marker` ends up in game/copie.txt and tells the installed copies apart.
  void publish(const std::string& version, const std::string& release_file, const std::string& marker,
               std::optional<fs::path> launcher_app = std::nullopt) {
    const fs::path source = temp / ("source-" + version);
    fs::create_directories(source / "bin");
    fs::create_directories(source / "game");
    fs::copy_file(STAND_IN_CLIENT, source / "bin/jeu");
    // The program must be executable, since the installed copy of it is really started.
    fs::permissions(source / "bin/jeu", fs::perms(0755));
    std::ofstream(source / "game/copie.txt") << marker;
    testkit::ReleaseOptions options;
    options.version = version;
    options.release_file = release_file;
    options.program = "bin/jeu";
    if (launcher_app) {
      // With a launcher in the release, its minimum version equals its latest, so the update is
      // required and not just available.
      options.launcher_app = *launcher_app;
      options.launcher_latest = "0.5.0";
      options.launcher_minimum = "0.5.0";  // the beta copy only asks for a launcher it needs
    }
    auto generated = testkit::generate_release(source, temp / "published", options);
    ASSERT_TRUE(generated) << generated.error();
  }

  http::Http client() {
    http::Settings settings;
    settings.roots_pem = ca.ca_pem();
    return http::Http::shared_client(runtime.executor(), settings);
  }

  // The official copy installed and ready, as the `update` command leaves it.
  void install() {
    // `start_update` returns while the run goes on, so its end is polled for, up to 2000 times 5
    // ms, about 10 seconds. The last check then catches a run that ended without a playable
    // program.
    ASSERT_TRUE(start_update(app, state, false));
    for (int i = 0; i < 2000 && state->update.copy().running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(ready_program(*state));
  }
  void sign_in(const site::Account& account) {
    // One sign-in can fill both slots: the moderator account also gets a test server session,
    // while the player account gets only the main one.
    ASSERT_TRUE(runtime.block_on(
        [&] { return connect(state, account.username, api::Secret(account.password), false, std::chrono::seconds(10)); }));
  }
  error::Result<void> play(Seat seat, std::optional<std::string> langue = std::nullopt) {
    return runtime.block_on([&] { return play_seat(state, seat, langue); });
  }
  error::Result<void> beta(std::optional<std::string> langue = std::nullopt) {
    return runtime.block_on([&] { return play_beta(app, state, langue); });
  }
  // What the client recorded, once it wrote it.
  nlohmann::json seen() {
    // The client is a separate process, so its record may appear after the play command has
    // returned. The wait lasts up to 3000 times 5 ms, about 15 seconds.
    for (int i = 0; i < 3000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(fs::exists(record));
    if (!fs::exists(record)) return nullptr;
    auto value = nlohmann::json::parse(testing::read_file(record));
    // Removing the record makes the next call wait for the next client instead of reading this one
    // again.
    fs::remove(record);
    return value;
  }

  // Must come before `stand_in`, whose options keep a pointer to it.
  testing::TestCa ca;
  site::StandInSite stand_in{[this] {
    site::StandInSite::Options options;
    options.tls = &ca;
    return options;
  }()};
  std::unique_ptr<testkit::DistributionServer> server;
  fs::path app_folder = temp / "apps/Avorane.app";
  fs::path exe = app_folder / "Contents/MacOS/prog";
  std::shared_ptr<LauncherState> state;
  fs::path record = temp / "record.json";
  // The client learns where to write from its inherited environment, so this has to be set before
  // a start. It is built after `record`, whose path it takes.
  test::ScopedEnv record_env{"STAND_IN_CLIENT_RECORD", record.string()};
  // A value already present in the launcher's environment, used to tell a seat that sets the
  // address from one that leaves it alone.
  test::ScopedEnv inherited{"TOLVA_SERVER_ADDRESS", "hérité:1"};
  // Unset, so that a client named in the environment of whoever runs the tests cannot take the
  // place of the installed one.
  test::ScopedEnv no_client{game::kClientVariable, std::nullopt};
  test::LogCapture log{kLogTarget};
};

// One session serves the four seats, and each start must ask for a new ticket at the path and side
// of its seat.
TEST_F(PlayTest, EachSeatStartsTheClientWithATicketOfItsOwn) {
  install();
  sign_in(site::demo_moderator());
  struct Case {
    Seat seat;
    Side side;
    const char* path;
    const char* address;
  };
  const Case cases[] = {
      {Seat::Player, Side::Main, "ticket", "hérité:1"},  // not added: the inherited one stays
      {Seat::Moderator, Side::Main, "ticket-moderation", "hérité:1"},
      {Seat::Animator, Side::Main, "ticket-animation", "hérité:1"},
      {Seat::Beta, Side::Beta, "ticket", kBetaAddress},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // " EN " is trimmed and put in small letters, which gives "--langue=en" below.
    ASSERT_TRUE(play(c.seat, " EN "));
    const auto client = seen();
    const auto issued = stand_in.issued_tickets().back();
    EXPECT_EQ(issued.side, c.side);
    EXPECT_EQ(issued.path, c.path);
    EXPECT_EQ(client["args"], nlohmann::json({"--lanceur", "--langue=en"}));
    EXPECT_EQ(client["address"], c.address);
    // `canonical` resolves symbolic links, so the comparison holds even if the temporary folder is
    // reached through one.
    EXPECT_EQ(client["folder"], fs::canonical(temp / "Avorane/bin").string());
    // A ticket of 64 characters and the newline that ends it.
    EXPECT_EQ(client["inputLength"], 65);
    EXPECT_EQ(client["ticketLine"], true);
    EXPECT_EQ(client["inputSha256"], issued.sha256);  // the very ticket the site issued
  }
  // A language that is not accepted does not stop the start: the argument is simply left out.
  ASSERT_TRUE(play(Seat::Player, "de"));
  EXPECT_EQ(seen()["args"], nlohmann::json({"--lanceur"}));
}

TEST_F(PlayTest, ARelativeClientIsTakenFromTheLaunchersWorkingFolder) {
  install();
  sign_in(site::demo_player());
  const testing::ScopedWorkingFolder here{temp.path()};
  // The path is relative to the temporary folder set just above. The client itself starts in
  // Avorane/bin, where "Avorane/bin/jeu" would not be found, so the path must be resolved before
  // the folder changes.
  test::ScopedEnv relative{game::kClientVariable, "Avorane/bin/jeu"};
  ASSERT_TRUE(play(Seat::Player));
  EXPECT_EQ(seen()["folder"], fs::canonical(temp / "Avorane/bin").string());
}

TEST_F(PlayTest, AnUnfinishedUpdateIsReportedBeforeAMissingSession) {
  // Nobody is signed in either at this point, so the answer shows which check comes first.
  EXPECT_EQ(play(Seat::Player), std::unexpected(LauncherError::not_ready()));  // nothing installed yet
  install();
  const auto signed_out = play(Seat::Player);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), LauncherError::signed_out());
  EXPECT_EQ(signed_out.error().kind(), "signedOut");
  state->update.lock()->running = true;
  // The copy is installed, but a run under way may be changing it, so this counts as not ready
  // even with no session.
  EXPECT_EQ(play(Seat::Animator), std::unexpected(LauncherError::not_ready()));
  state->update.lock()->running = false;
  // All three refusals were made before the site was asked for a ticket.
  EXPECT_EQ(stand_in.issued_tickets().size(), 0u);
}

TEST_F(PlayTest, AnExpiredSessionEmptiesItsSlot) {
  install();
  sign_in(site::demo_moderator());
  // Ends the sessions at the site only. The launcher still holds its own and finds out when it
  // asks for a ticket.
  stand_in.expire_sessions(Side::Main);
  const auto expired = play(Seat::Player);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().variant(), LauncherError::Variant::SessionExpired);
  EXPECT_EQ(expired.error().kind(), "signedOut");
  EXPECT_FALSE(state->session.session);
  EXPECT_TRUE(state->beta_session.session);  // the other slot is not touched
  // The slot is now empty, so the error is the plain signed-out one and no longer the expired one,
  // although both have the kind "signedOut".
  EXPECT_EQ(play(Seat::Moderator), std::unexpected(LauncherError::signed_out()));

  stand_in.expire_sessions(Side::Beta);
  EXPECT_EQ(play(Seat::Beta).error().kind(), "signedOut");
  EXPECT_FALSE(state->beta_session.session);
}

TEST_F(PlayTest, ARefusedTicketKeepsTheSession) {
  install();
  sign_in(site::demo_player());
  // The play step does not look at the account's seats: the site decides.
  EXPECT_EQ(play(Seat::Moderator), std::unexpected(LauncherError::refused("Pas de siège de modération.")));
  EXPECT_TRUE(state->session.session);
  // A success status with a ticket of the wrong form: "abc" is far shorter than 64 characters. It
  // is refused as a bad reply, and the session is kept.
  stand_in.fault(Side::Main, "ticket", testing::handlers::reply(200, R"({"ticket":"abc"})"));
  EXPECT_EQ(play(Seat::Player), std::unexpected(LauncherError::bad_reply()));
  stand_in.clear_faults();
  ASSERT_TRUE(play(Seat::Player));
  // Waits for the client to write its record before the fixture removes the temporary folder.
  seen();
}

// Each slot has its own lock, held through the ticket request, so two main starts follow one
// another while a beta start runs beside them.
TEST_F(PlayTest, StartsOnTheMainSlotTakeTurnsWhileTheBetaSeatGoesBeside) {
  install();
  sign_in(site::demo_moderator());
  std::atomic<bool> open{false};
  std::atomic<int> asked{0};
  // The site holds the first ticket request until the test lets it go.
  stand_in.fault(Side::Main, "ticket", [&](testing::Exchange& exchange) -> boost::asio::awaitable<void> {
    // `fetch_add` returns the count before adding, so only the first request sees 0 and waits; the
    // second sees 1 and is answered at once.
    if (asked.fetch_add(1) == 0) {
      while (!open.load()) co_await exchange.sleep(std::chrono::milliseconds(1));
    }
    const testing::Reply reply{200, {}, R"({"ticket":")" + std::string(64, 'a') + R"("})"};
    co_await testing::respond(exchange, reply);
  });
  // Spawned so that it can stay blocked at the site while this thread goes on to start the others.
  auto first = runtime.spawn([&] { return play_seat(state, Seat::Player, std::nullopt); });
  while (asked.load() == 0) std::this_thread::yield();
  auto second = runtime.spawn([&] { return play_seat(state, Seat::Player, std::nullopt); });
  while (state->session.lock.waiting() == 0) std::this_thread::yield();
  // The beta seat holds the other slot: it starts while the first waits.
  ASSERT_TRUE(play(Seat::Beta));
  EXPECT_EQ(seen()["address"], kBetaAddress);
  // The second start is queued on the slot's lock, so its request cannot have reached the site.
  EXPECT_EQ(asked.load(), 1);  // the second has not asked yet
  // Has to be set before `first.get()`, since the first start cannot end until the site lets its
  // request go.
  open = true;
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(asked.load(), 2);
}

// No "version-beta.json" is published here. That is not an error: the official copy is started,
// but with a ticket and an address of the test server.
TEST_F(PlayTest, BetaPlayWithoutATestVersionOpensTheOfficialCopy) {
  install();
  sign_in(site::demo_moderator());
  ASSERT_TRUE(beta("es"));
  const auto client = seen();
  EXPECT_EQ(client["folder"], fs::canonical(temp / "Avorane/bin").string());
  EXPECT_EQ(client["address"], kBetaAddress);
  EXPECT_EQ(client["args"], nlohmann::json({"--lanceur", "--langue=es"}));
  EXPECT_EQ(stand_in.issued_tickets().back().side, Side::Beta);
  EXPECT_EQ(log.count("info pas de version de test : la bêta s'ouvre avec la copie officielle"), 1u);
  EXPECT_FALSE(state->update.copy().running);
}

TEST_F(PlayTest, BetaPlayUpdatesTheBetaCopyAndPutsTheOfficialRecordBack) {
  install();
  sign_in(site::demo_moderator());
  publish("1.1.0-beta", "version-beta.json", "bêta");
  // Taken once the official update is finished, to compare with what the beta run leaves behind.
  const update::Progress official = state->last_progress();
  const std::size_t before = backend->payloads("maj").size();
  ASSERT_TRUE(beta());
  const auto client = seen();
  EXPECT_EQ(client["folder"], fs::canonical(temp / "Avorane/beta/bin").string());
  EXPECT_EQ(testing::read_file(temp / "Avorane/beta/game/copie.txt"), "bêta");
  EXPECT_EQ(testing::read_file(temp / "Avorane/game/copie.txt"), "officielle");
  const auto records = backend->payloads("maj");
  ASSERT_GE(records.size(), before + 2);
  // The beta run reports through the same "maj" events as an official one. The last event but one
  // is its end, and the last puts the official record back, so the page does not go on showing the
  // beta's progress.
  EXPECT_NE(records[records.size() - 2].find(R"("phase":"ready")"), std::string::npos);
  EXPECT_NE(records[records.size() - 2].find(R"("beta":true)"), std::string::npos);
  EXPECT_NE(records.back().find(R"("beta":false)"), std::string::npos);
  EXPECT_EQ(state->last_progress(), official);
  EXPECT_FALSE(state->update.copy().running);
  // `count` looks for part of a line, so the text is checked in two pieces and the number of bytes
  // between them is left free.
  EXPECT_EQ(log.count("info copie bêta à jour version=1.1.0-beta octets="), 1u);
  EXPECT_EQ(log.count(" dossier=" + (temp / "Avorane/beta").string()), 1u);
}

TEST_F(PlayTest, AFailedBetaUpdateFailsThePlay) {
  install();
  sign_in(site::demo_moderator());
  server->always("/version-beta.json", testkit::Fault::with_status(500));
  const std::size_t before = backend->payloads("maj").size();
  const auto failed = beta();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().variant(), LauncherError::Variant::Beta);
  EXPECT_TRUE(failed.error().fmt().starts_with("Mise à jour de la bêta impossible : ")) << failed.error().fmt();
  const auto records = backend->payloads("maj");
  ASSERT_GE(records.size(), before + 2);
  // The failure is shown to the page first, then the official record returns as ready: a failed
  // beta update leaves the official copy playable.
  EXPECT_NE(records[records.size() - 2].find(R"("phase":"failed")"), std::string::npos);
  EXPECT_NE(records.back().find(R"("phase":"ready")"), std::string::npos);
  EXPECT_FALSE(state->update.copy().running);
  EXPECT_EQ(log.count("warning copie bêta pas mise à jour error=" + failed.error().payload()), 1u);
  // The update comes before the ticket, so a failed one uses up no ticket.
  EXPECT_TRUE(stand_in.issued_tickets().empty());
}

TEST_F(PlayTest, ANewerLauncherStopsTheBetaPlay) {
  install();
  sign_in(site::demo_moderator());
  const fs::path newer = temp / "lanceur-0.5.0";
  fs::create_directories(newer / "Contents/MacOS");
  std::ofstream(newer / "Contents/MacOS/prog") << "lanceur 0.5.0";
  // This release requires a newer launcher, which stops the beta play before anything is started.
  publish("1.1.0-beta", "version-beta.json", "bêta", newer);
  EXPECT_EQ(beta(), std::unexpected(LauncherError::beta("le lanceur doit d'abord se mettre à jour")));
  // The state does have what a self-update needs, so an unchanged program shows that the beta play
  // does not begin one.
  EXPECT_EQ(testing::read_file(exe), "lanceur 0.4.0");  // no hand-over
  EXPECT_FALSE(state->update.copy().running);
  EXPECT_EQ(state->last_progress().phase, update::Phase::Ready);
  EXPECT_TRUE(stand_in.issued_tickets().empty());
}

// The player account has no test server session. That is checked before the update, so neither an
// event nor a request for the beta release may follow.
TEST_F(PlayTest, BetaPlayNeedsATestServerSession) {
  install();
  sign_in(site::demo_player());
  const std::size_t before = backend->payloads("maj").size();
  const std::size_t asked = server->requests_for("/version-beta.json").size();
  EXPECT_EQ(beta(), std::unexpected(LauncherError::signed_out()));
  EXPECT_EQ(backend->payloads("maj").size(), before);
  EXPECT_EQ(server->requests_for("/version-beta.json").size(), asked);
}

TEST_F(PlayTest, NothingElsePlaysOrUpdatesDuringABetaUpdate) {
  install();
  sign_in(site::demo_moderator());
  publish("1.1.0-beta", "version-beta.json", "bêta");
  // Delays the release file by 1.5 seconds, which keeps the beta update under way while the calls
  // below are made.
  server->script("/version-beta.json", {testkit::Fault::serve().after(std::chrono::milliseconds(1500))});
  auto running = runtime.spawn([&] { return play_beta(app, state, std::nullopt); });
  while (!state->update.copy().running) std::this_thread::yield();
  // The main slot is free and signed in; the running update alone causes the refusal.
  EXPECT_EQ(play(Seat::Player), std::unexpected(LauncherError::not_ready()));
  EXPECT_EQ(beta(), std::unexpected(LauncherError::not_ready()));
  const std::size_t official = server->requests_for("/version.json").size();
  // The command reports success although a run is already under way. The count of "/version.json"
  // requests, compared once the beta play has ended, shows that no official update was started.
  EXPECT_TRUE(start_update(app, state, false));  // answers, starts nothing
  ASSERT_TRUE(running.get());
  seen();
  EXPECT_EQ(server->requests_for("/version.json").size(), official);
  // The official program is still on record after the beta run, so the main seats can be played
  // again.
  EXPECT_TRUE(ready_program(*state));
}

}  // namespace
}  // namespace launcher_lib
