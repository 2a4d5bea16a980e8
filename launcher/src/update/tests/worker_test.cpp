// The update worker against the test distribution server: the release
// description, the launcher phase, and the game phases step by step.
#include "update/run/worker.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "download_support.hpp"
#include "preamble.hpp"
#include "testing/temp_dir.hpp"
#include "testkit/distribution_server.hpp"
#include "update/installation/state.hpp"
#include "update/installation/writes.hpp"
#include "update/run/run.hpp"
#include "update/self_update/relaunch.hpp"
#include "update/self_update/siblings.hpp"
#include "update/update_log.hpp"
#include "update_test_support.hpp"
#include "worker_support.hpp"

namespace launcher_lib::update {
namespace {

using namespace update_test::preamble;
namespace fs = std::filesystem;
using download_test::bytes_of;
using runtime::Task;
using testkit::Fault;
using worker_test::Reports;

// Options for a test server that often fails on purpose: a first pause of 1 ms keeps repeated
// attempts short, and a silent connection is given up after two seconds. The transfers hold their
// own copy of the fetch settings, so that copy is taken after the values are set.
WorkOptions quick() {
  WorkOptions options;
  options.fetch.first_pause = 1ms;
  options.fetch.frame_deadline = 2s;
  options.transfers.fetch = options.fetch;
  options.lots.first_pause = 1ms;
  options.lots.frame_deadline = 2s;
  return options;
}
// For a test that counts the requests of a large download without faults: a
// busy machine may leave two seconds between frames, which `quick` takes for
// a stall and asks again.
WorkOptions patient() {
  WorkOptions options = quick();
  options.fetch.frame_deadline = 60s;
  // Copied again because quick() has already given the transfers the two-second deadline; changing
  // options.fetch alone would leave them with it.
  options.transfers.fetch = options.fetch;
  options.lots.frame_deadline = 60s;
  return options;
}

// The description goes under the beta file name, so a main and a beta release can stand side by
// side in one output folder and share their objects.
testkit::ReleaseOptions beta_release(std::string version = "1.0.0") {
  testkit::ReleaseOptions options;
  options.version = std::move(version);
  options.release_file = std::string(kBetaReleaseFile);
  return options;
}
// The tests announce 0.5.0 as the latest version: a minimum of 0.4.0 then makes the notice
// optional, a minimum of 0.5.0 makes it required.
testkit::ReleaseOptions launcher_release(std::string latest, std::string minimum) {
  testkit::ReleaseOptions options;
  options.launcher_latest = std::move(latest);
  options.launcher_minimum = std::move(minimum);
  return options;
}
// Lots of 64 KiB.
testkit::ReleaseOptions lots_release() {
  testkit::ReleaseOptions options;
  options.lots = true;
  options.lot_size = 64 * 1024;
  return options;
}

// Counts a content once however many paths hold it, as the planned download does. In small_game,
// lib/moteur.so and lib/copie.so share 600,000 bytes, which are added a single time.
std::uint64_t distinct_bytes(const std::vector<distribution::ReleaseFile>& files) {
  std::set<std::string> seen;
  std::uint64_t total = 0;
  for (const auto& f : files) {
    if (seen.insert(f.blob.sha256).second) total += f.blob.size;
  }
  return total;
}

// Base of the worker's tests. A test fills `source`, publishes it into the folder the test server
// serves, then runs the worker against that server. `published` describes the latest publish()
// call, so expectations taken from it follow the newest release, even when an older one was
// installed before.
class WorkerTest : public ::testing::Test {
protected:
  void publish(testkit::ReleaseOptions options = {}) { published = worker_test::generate(source, env.out(), options); }

  // Publishes `text` as the release description (the generator's, edited).
  void publish_release_text(const std::string& text, std::string_view file = kReleaseFile) { write_file(env.out() / file, text); }
  // Gives a copy to edit. Publishing the edited text leaves `published` as it was, so
  // expect_installed still compares with the generated file list.
  nlohmann::ordered_json release_json() const { return nlohmann::ordered_json::parse(published.release_json); }

  // Runs the worker to its end on the environment's runtime. Reports are samples taken at
  // `interval`: a phase shorter than that may leave no record, so tests that need to see a short
  // phase pass 0ns or make the phase last longer.
  WorkResult run(const Updater& updater, Reports& reports, bool full = false, WorkOptions options = quick(),
                 std::chrono::nanoseconds interval = 1ms) {
    std::optional<WorkResult> result = env.run([&]() -> Task<std::optional<WorkResult>> {
      // Declared before the task, which keeps a reference to it, and alive until the co_await
      // below has finished. The lambdas may capture by reference for the same reason: env.run
      // returns once the work is over.
      Live live(updater.is_beta());
      auto task = run_with(
          reports, live, [&](Live& l) { return work(updater, l, full, options); }, interval);
      co_return co_await std::move(task);
    });
    return std::move(*result);
  }
  // For tests that look at the outcome or the folder and not at the progress.
  WorkResult run(const Updater& updater, bool full = false, WorkOptions options = quick()) {
    Reports reports;
    return run(updater, reports, full, std::move(options));
  }
  // A run whose progress the test reads afterwards.
  WorkResult run(const Updater& updater, Live& live) {
    // Here the Live belongs to the caller, so its counters can still be read after the run; the
    // reports are thrown away.
    Reports reports;
    std::optional<WorkResult> result = env.run([&]() -> Task<std::optional<WorkResult>> {
      auto task = run_with(
          reports, live, [&](Live& l) { return work(updater, l, false, quick()); }, 1ms);
      co_return co_await std::move(task);
    });
    return std::move(*result);
  }

  // Distinct pack contents (1,000: enough for the lot index) and a program.
  void many_contents(std::size_t count = 1000) {
    source.put("bin/avorane", bytes_of(4000, 9), true);
    for (std::size_t i = 0; i < count; ++i) {
      // Starting at 10000 keeps the names at five digits, so the order by name is the order by
      // number.
      const auto name = "game/lot/" + std::to_string(10000 + i) + ".bin";
      // Sizes run from 1 to 3000 bytes: i = 0 gives 1, i = 1 gives 1920, i = 2 gives 839. As 7919
      // and 3000 share no factor, the first 3000 sizes all differ, so no two contents can be equal
      // and be merged into one object.
      source.put(name, bytes_of(1 + (i * 7919) % 3000, 100 + static_cast<unsigned>(i)));
    }
  }
  std::size_t requests_of(const distribution::Blob& blob) {
    return env.server().requests_for(testkit::DistributionServer::object_target(blob.sha256)).size();
  }

  download_test::Env env;
  worker_test::Source source;
  testkit::GeneratedRelease published;
};

// ---- release description ----

TEST_F(WorkerTest, ReleaseFileFailures) {
  source.small_game();
  publish();
  publish(beta_release());
  // A description padded with white space to the body limit is still read.
  const std::string at_limit = published.release_json + std::string(kReleaseBodyLimit - published.release_json.size(), ' ');
  struct Case {
    const char* name;
    bool beta;
    std::optional<Fault> fault;
    std::optional<std::string> body;         // replaces the description
    std::optional<UpdateError::Kind> error;  // else: this outcome
    Outcome::Kind outcome = Outcome::Kind::Updated;
  };
  // The same answer can mean different things: a 404 is a failure for the main game, but for the
  // beta it means that nothing is published. at_limit is exactly 65,536 bytes and is read; one
  // more space makes the description too long, which counts as an unreachable site and not as an
  // unreadable release.
  const std::vector<Case> cases = {
      {"main 404", false, Fault::with_status(404), {}, UpdateError::Kind::Unreachable},
      {"main 500", false, Fault::with_status(500), {}, UpdateError::Kind::Unreachable},
      {"main cut", false, Fault::reset(), {}, UpdateError::Kind::Unreachable},
      {"beta 500", true, Fault::with_status(500), {}, UpdateError::Kind::Unreachable},
      {"beta 404", true, Fault::with_status(404), {}, std::nullopt, Outcome::Kind::NotPublished},
      {"main 65,537 bytes", false, {}, at_limit + " ", UpdateError::Kind::Unreachable},
      {"beta 65,537 bytes", true, {}, at_limit + " ", UpdateError::Kind::Unreachable},
      {"main 65,536 bytes", false, {}, at_limit, std::nullopt, Outcome::Kind::Updated},
      {"main not a release", false, {}, std::string("{}"), UpdateError::Kind::Unreadable},
      {"beta not a release", true, {}, std::string("[1]"), UpdateError::Kind::Unreadable},
  };
  // Read before the loop, because the cases overwrite the description files and need a good text
  // to go back to.
  const std::string main_text = read_file(env.out() / kReleaseFile);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir main_dir("avorane-main");
    const fs::path file = env.out() / (c.beta ? kBetaReleaseFile : kReleaseFile);
    write_file(file, c.body ? *c.body : main_text);
    // The fault is set for every request of that path, so trying again does not get round it.
    if (c.fault) env.server().always(c.beta ? "/version-beta.json" : "/version.json", *c.fault);
    // Both updaters aim at a folder that does not exist yet: "jeu" for the main game and a
    // subfolder of main_dir for the beta. Its absence afterwards shows that the run wrote nothing
    // there.
    const Updater updater = c.beta ? Updater::beta(env.http(), env.base(), "http://site.invalid", main_dir.path())
                                   : Updater::make(env.http(), env.base(), "http://site.invalid", main_dir / "jeu");
    Reports reports;
    const WorkResult result = run(updater, reports);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), *c.error) << result.error().text();
      if (*c.error == UpdateError::Kind::Unreadable) {
        EXPECT_TRUE(result.error().text().starts_with("La version publiée est illisible : ")) << result.error().text();
      }
      // Nothing of the folder was touched.
      EXPECT_FALSE(fs::exists(updater.dir));
      EXPECT_EQ(reports.last().phase, Phase::Failed);
    } else {
      ASSERT_TRUE(result) << result.error().text();
      EXPECT_EQ(result->kind(), c.outcome);
      // An unpublished beta is an outcome, not an error: the progress stays at Checking and
      // reaches neither Failed nor Ready.
      if (c.outcome == Outcome::Kind::NotPublished) {
        EXPECT_FALSE(fs::exists(updater.dir));
        EXPECT_EQ(reports.last().phase, Phase::Checking);
      }
    }
    // Without this the next case would inherit the fault.
    env.server().clear_scripts();
  }
}

TEST_F(WorkerTest, NoBuildForThisComputer) {
  source.small_game();
  publish();
  auto json = release_json();
  // The entry is moved to another platform's key, so the description stays well formed and just
  // the lookup for macos-x86_64 finds nothing.
  json["platforms"]["macos-aarch64"] = json["platforms"]["macos-x86_64"];
  json["platforms"].erase("macos-x86_64");
  publish_release_text(json.dump());
  publish_release_text(json.dump(), kBetaReleaseFile);

  const WorkResult main = run(env.updater());
  ASSERT_FALSE(main);
  EXPECT_EQ(main.error().text(), "Avorane n'est pas encore publié pour cet ordinateur (macos-x86_64).");

  // Started after the main run, so that the exact comparison of lines below sees the beta run
  // alone.
  update_test::LogCapture log(kLogTarget);
  TempDir main_dir("avorane-main");
  Reports reports;
  const WorkResult beta = run(Updater::beta(env.http(), env.base(), "http://site.invalid", main_dir.path()), reports);
  ASSERT_TRUE(beta);
  EXPECT_TRUE(beta->is<Outcome::NotPublished>());
  // The last record equals the starting one: no totals or phase are left behind for a player who
  // has no beta to install.
  EXPECT_EQ(reports.last(), Progress::initial(true));
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"info|version de test pas publiée pour cet ordinateur plateforme=macos-x86_64"});
}

// ---- launcher notice without an application folder ----

TEST_F(WorkerTest, LauncherNoticeWithoutBundle) {
  source.small_game();
  for (const bool required : {false, true}) {
    SCOPED_TRACE(required);
    publish(launcher_release("0.5.0", required ? "0.5.0" : "0.4.0"));
    TempDir dir("avorane-jeu");
    // The site address ends with a slash here, yet the expected notice has a single one before
    // "lanceur".
    const Updater updater = Updater::make(env.http(), env.base(), "http://site.invalid/", dir / "jeu");
    Reports reports;
    const WorkResult result = run(updater, reports);
    const LauncherNotice notice{"0.5.0", "http://site.invalid/lanceur", required};
    // The updater has no bundle, so there is no application to replace: the worker can only pass
    // the notice on, and the launcher phase is not entered.
    EXPECT_FALSE(reports.saw(Phase::Launcher));
    EXPECT_EQ(reports.last().launcher, notice);
    if (!required) {
      ASSERT_TRUE(result) << result.error().text();
      EXPECT_EQ(result->as<Outcome::Updated>().notice, notice);
      EXPECT_EQ(reports.last().phase, Phase::Ready);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), UpdateError(UpdateError::LauncherRequired{notice}));
      // A required launcher stops the run before the scan, so the game folder is not even created.
      EXPECT_FALSE(reports.saw(Phase::Scanning));
      EXPECT_FALSE(fs::exists(updater.dir));
    }
  }
}

// ---- launcher phase, with the running launcher in an application folder ----

class LauncherPhase : public WorkerTest {
protected:
  void SetUp() override {
    source.small_game();
    put_app("Contents/Info.plist", "<plist>nouveau</plist>");
    put_app("Contents/MacOS/prog", bytes_of(40'000, 70), true);
    put_app("Contents/Resources/icone.png", bytes_of(400'000, 71));
    // The running launcher: another program.
    fs::create_directories(exe.parent_path());
    // 30,000 bytes against 40,000 for the published program: the two differ, so the worker sees a
    // launcher worth fetching.
    write_file(exe, bytes_of(30'000, 60));
  }
  void put_app(const std::string& path, const std::string& bytes, bool executable = false) {
    fs::create_directories((app_source / path).parent_path());
    write_file(app_source / path, bytes);
    ::chmod((app_source / path).c_str(), executable ? 0755 : 0644);
    // Remembers the content by path; the tests take expected bytes, totals and digests from this
    // map.
    app_files[path] = bytes;
  }
  // The default minimum makes the new launcher optional, so a run that cannot fetch it may still
  // go on to the game.
  void publish_launcher(std::string minimum = "0.4.0") {
    testkit::ReleaseOptions options = launcher_release("0.5.0", std::move(minimum));
    options.launcher_app = app_source.path();
    publish(options);
  }
  Updater updater() {
    Updater u = env.updater();
    // Setting the bundle is what opens the launcher phase: it names the application folder and the
    // program running inside it.
    u.bundle = relaunch::SelfUpdate{app, exe};
    return u;
  }
  static std::string tree_sha(std::string_view bytes) { return download_test::blob_of(bytes).sha256; }
  std::size_t requests_for(const std::string& path) {
    return env.server().requests_for(testkit::DistributionServer::object_target(tree_sha(app_files[path]))).size();
  }

  TempDir app_source{"avorane-app-source"};
  TempDir apps{"avorane-apps"};
  // Member order matters: app is built from apps, then exe and fresh from app, and members are
  // initialised in the order they are declared.
  fs::path app = apps / "Avorane.app";
  fs::path exe = app / "Contents" / "MacOS" / "prog";
  fs::path fresh = relaunch::sibling(app, "nouveau");
  std::map<std::string, std::string> app_files;
};

TEST_F(LauncherPhase, DownloadsTheApplicationBesideTheRunningOne) {
  publish_launcher();
  // An earlier attempt left a file the release no longer lists, and half of a big one.
  fs::create_directories(fresh / "Contents" / "Resources");
  write_file(fresh / "Contents" / "Vieux.txt", "ancien");
  // A correct beginning of the file: 300,000 bytes of 400,000, which leaves 100,000 to ask for.
  write_file(fresh / "Contents" / "Resources" / "icone.png", app_files["Contents/Resources/icone.png"].substr(0, 300'000));

  Reports reports;
  const WorkResult result = run(updater(), reports);
  ASSERT_TRUE(result) << result.error().text();
  ASSERT_TRUE(result->is<Outcome::Relaunch>());
  // The outcome hands back the running application and its program; the new copy waits beside it,
  // in `fresh`.
  EXPECT_EQ(result->as<Outcome::Relaunch>().bundle, (relaunch::SelfUpdate{app, exe}));
  for (const auto& [path, bytes] : app_files) EXPECT_EQ(read_file(fresh / path), bytes) << path;
  EXPECT_EQ(download_test::mode_of(fresh / "Contents/MacOS/prog") & 0777, 0755u);
  EXPECT_FALSE(fs::exists(fresh / "Contents" / "Vieux.txt"));
  // The half file was completed from where it stopped.
  const auto icon =
      env.server().requests_for(testkit::DistributionServer::object_target(tree_sha(app_files["Contents/Resources/icone.png"])));
  ASSERT_EQ(icon.size(), 1u);
  EXPECT_EQ(icon[0].range, "bytes=300000-");

  const Progress& last = reports.last();
  EXPECT_EQ(last.phase, Phase::Launcher);
  std::uint64_t total = 0;
  for (const auto& [path, bytes] : app_files) total += bytes.size();
  EXPECT_EQ(last.total, total);
  // The 300,000 bytes found on disk count as done too: the total is 22 + 40,000 + 400,000 =
  // 440,022 bytes although far fewer were received.
  EXPECT_EQ(last.done, total);
  EXPECT_EQ(last.filesTotal, 3u);
  EXPECT_EQ(last.filesDone, 3u);
  // No game phase ran.
  EXPECT_FALSE(reports.saw(Phase::Scanning));
  EXPECT_FALSE(fs::exists(env.dir() / ".avorane"));
}

TEST_F(LauncherPhase, PublishedProgramIsTheRunningOne) {
  // The description announces 0.5.0, but its program has the very bytes of the running one.
  // Relaunching would start the same program again, so the worker warns and goes on with the game.
  write_file(exe, app_files["Contents/MacOS/prog"]);
  publish_launcher();
  update_test::LogCapture log(kLogTarget);
  Reports reports;
  const WorkResult result = run(updater(), reports);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_TRUE(result->is<Outcome::Updated>());
  EXPECT_FALSE(reports.saw(Phase::Launcher));
  EXPECT_FALSE(fs::exists(fresh));
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "warning|le lanceur publié est celui-ci : remplacement ignoré"), lines.end());
}

TEST_F(LauncherPhase, RunningProgramNotPublished) {
  const fs::path other = app / "Contents" / "MacOS" / "autre";
  write_file(other, "autre programme");
  publish_launcher();
  update_test::LogCapture log(kLogTarget);
  Updater u = updater();
  // The running program's path inside the application, Contents/MacOS/autre, is not in the
  // published list. After a replacement there would be nothing to start under that name, so the
  // application is left alone.
  u.bundle->exe = other;
  Reports reports;
  const WorkResult result = run(u, reports);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_TRUE(result->is<Outcome::Updated>());
  EXPECT_FALSE(reports.saw(Phase::Launcher));
  EXPECT_FALSE(fs::exists(fresh));
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "warning|programme du lanceur publié introuvable : remplacement ignoré program=Contents/MacOS/autre"),
            lines.end());
}

TEST_F(LauncherPhase, FailedFileGoesBackToChecking) {
  // The program is the second of the three files in path order, so its failure leaves one file
  // finished before it and one not yet started.
  const std::string prog = testkit::DistributionServer::object_target(tree_sha(app_files["Contents/MacOS/prog"]));
  std::uint64_t total = 0;
  for (const auto& [path, bytes] : app_files) total += bytes.size();

  // The step itself: one warning, the phase back to "checking" with the
  // totals as they were, the first file kept for the next attempt, the
  // third never asked for.
  publish_launcher();
  env.server().script(prog, {Fault::with_status(404)});
  {
    update_test::LogCapture log(kLogTarget);
    const Updater u = updater();
    Live live(false);
    const auto target = published.release.target(kPlatform);
    ASSERT_TRUE(target);
    // Calls the launcher step directly, so the state it leaves in `live` can be read before any
    // game phase changes it. An empty result means there is no application to relaunch into.
    const auto handed = env.run(worker::download_launcher(u, live, target->launcher, quick()));
    EXPECT_EQ(handed, std::nullopt);
    const Progress record = live.record();
    EXPECT_EQ(record.phase, Phase::Checking);
    EXPECT_EQ(record.total, total);
    EXPECT_EQ(record.filesTotal, 3u);
    EXPECT_EQ(live.download_files().load(), 1u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning|nouveau lanceur non téléchargé error=Téléchargement de "
                                                    "Contents/MacOS/prog impossible : fichier absent du site (404 Not Found)"});
    EXPECT_EQ(read_file(fresh / "Contents/Info.plist"), app_files["Contents/Info.plist"]);
    EXPECT_EQ(requests_for("Contents/Resources/icone.png"), 0u);
  }

  // A whole run goes on to the game phases, or stops when the new launcher is required.
  for (const bool required : {false, true}) {
    SCOPED_TRACE(required);
    publish_launcher(required ? "0.5.0" : "0.4.0");
    // The refusal comes late, so that the reports (sent whenever the run
    // waits) see the launcher phase on a loaded machine too.
    env.server().script(prog, {Fault::with_status(404).after(std::chrono::milliseconds(200))});
    Reports reports;
    // With an interval of 0 the reports come as often as they can, which the phase checks below
    // need.
    const WorkResult result = run(updater(), reports, false, quick(), 0ns);
    const auto phases = reports.phases();
    // The expected start is Checking, Launcher, then whatever follows the refusal; the tests on
    // phases[1] and on begin() + 2 need these three entries.
    ASSERT_GE(phases.size(), 3u);
    EXPECT_EQ(phases[1], Phase::Launcher);
    if (required) {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().is<UpdateError::LauncherRequired>());
      EXPECT_FALSE(reports.saw(Phase::Scanning));
      EXPECT_EQ(reports.last().phase, Phase::Failed);
    } else {
      ASSERT_TRUE(result) << result.error().text();
      EXPECT_TRUE(result->is<Outcome::Updated>());
      // The game's phases follow: the scan, or the download when the scan
      // of a folder with nothing in it ended between two reports.
      const auto next = std::find_if(phases.begin() + 2, phases.end(), [](Phase p) { return p != Phase::Checking; });
      ASSERT_NE(next, phases.end());
      EXPECT_TRUE(*next == Phase::Scanning || *next == Phase::Downloading) << phase_name(*next);
      // phases() lists a phase again when it comes back, so a count of 1 shows that the launcher
      // step is not tried a second time in the same run.
      EXPECT_EQ(std::count(phases.begin(), phases.end(), Phase::Launcher), 1);
      EXPECT_EQ(reports.last().phase, Phase::Ready);
    }
  }
}

// The top-level build publishes its launcher as one program file.
TEST_F(LauncherPhase, SingleProgramFile) {
  publish();
  const std::string program = bytes_of(50'000, 80);
  const distribution::Blob blob = download_test::blob_of(program);
  auto json = release_json();
  json["launcher"]["latest"] = "0.5.0";
  // The description names a program whose object is not on the server yet, so the first run gets a
  // 404 for it.
  json["launcher"]["executable"] = {{"size", blob.size}, {"sha256", blob.sha256}};
  publish_release_text(json.dump());
  Updater u = updater();
  // For this platform the launcher is one file, so `fresh` becomes a plain file, where the other
  // tests of this class have a folder.
  u.platform = "windows-x86_64";

  // Not published yet: a warning, and the game phases go on.
  update_test::LogCapture log(kLogTarget);
  const WorkResult without = run(u);
  ASSERT_TRUE(without) << without.error().text();
  EXPECT_TRUE(without->is<Outcome::Updated>());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"warning|nouveau lanceur non téléchargé error=Téléchargement de " +
                                                  fresh.string() + " impossible : fichier absent du site (404 Not Found)"});

  // Same description, but the object now exists: the next run can download it and ends in a
  // relaunch.
  env.publish(program);
  Reports reports;
  const WorkResult result = run(u, reports);
  ASSERT_TRUE(result) << result.error().text();
  ASSERT_TRUE(result->is<Outcome::Relaunch>());
  EXPECT_EQ(read_file(fresh), program);
  EXPECT_EQ(reports.last().phase, Phase::Launcher);
  EXPECT_EQ(reports.last().total, blob.size);
  EXPECT_EQ(reports.last().filesTotal, 1u);
}

// ---- game phases ----

TEST_F(WorkerTest, FreshInstallThenNothingToDo) {
  source.small_game();
  // Big enough for the downloads to outlast a report interval.
  source.put("data/grand.pak", worker_test::bytes_of(32'000'000, 9));
  publish();
  const Updater updater = env.updater();
  Reports first;
  const WorkResult installed = run(updater, first, false, patient());
  ASSERT_TRUE(installed) << installed.error().text();
  worker_test::expect_installed(env.dir(), published);
  const auto& updated = installed->as<Outcome::Updated>();
  EXPECT_EQ(updated.version, "1.0.0");
  EXPECT_EQ(updated.program, "bin/avorane");
  EXPECT_EQ(updated.notice, std::nullopt);
  // Bytes are counted by content, files by path: the two libraries that share a content add
  // 600,000 bytes once but two files to the totals.
  EXPECT_EQ(updated.planned, distinct_bytes(published.install_files));
  const auto downloading = first.first(Phase::Downloading);
  ASSERT_TRUE(downloading);
  EXPECT_EQ(downloading->total, updated.planned);
  EXPECT_EQ(downloading->filesTotal, published.install_files.size());
  // One request per content, none twice.
  std::multiset<std::string> asked;
  for (const auto& r : worker_test::object_requests(env.server())) asked.insert(r.path);
  // A second request for one content would mean that files with equal digests were downloaded
  // separately, or that a transfer was repeated; patient() keeps a slow machine from causing the
  // latter.
  for (const auto& path : asked) EXPECT_EQ(asked.count(path), 1u) << path;
  // The write period stays open until it is cleared later.
  const auto journal = writes::read(env.dir());
  ASSERT_EQ(journal.kind, writes::Journal::Kind::Present);
  EXPECT_LE(journal.marker.depuis, journal.marker.derniere);

  // Up to date: nothing downloaded, no write period, the state rewritten.
  const std::string journal_text = read_file(writes::journal_path(env.dir()));
  struct stat before {};
  ASSERT_EQ(::stat(state::State::path(env.dir()).c_str(), &before), 0);
  env.server().clear_log();
  Reports second;
  const WorkResult again = run(updater, second, false, quick(), 0ns);  // a report at every step
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->as<Outcome::Updated>().planned, 0u);
  EXPECT_TRUE(worker_test::object_requests(env.server()).empty());
  // The single request is the release description.
  EXPECT_EQ(env.server().request_count(), 1u);
  // Nothing to download: the phase may pass between two reports; when it is
  // seen, it shows zero totals.
  if (const auto shown = second.first(Phase::Downloading)) {
    EXPECT_EQ(shown->total, 0u);
    EXPECT_EQ(shown->filesTotal, 0u);
  }
  EXPECT_EQ(second.last().phase, Phase::Ready);
  // An unchanged journal shows that a run with nothing to write does not open or re-date a write
  // period.
  EXPECT_EQ(read_file(writes::journal_path(env.dir())), journal_text);
  struct stat after {};
  ASSERT_EQ(::stat(state::State::path(env.dir()).c_str(), &after), 0);
  // The state is written to a new file that takes the old one's place, so the inode changes even
  // if the content does not. This proves the rewrite without relying on file times.
  EXPECT_NE(after.st_ino, before.st_ino);
  worker_test::expect_installed(env.dir(), published);
}

TEST_F(WorkerTest, ChangedManifestIsFetchedAndMovedIntoPlace) {
  source.small_game();
  publish();
  const Updater updater = env.updater();
  ASSERT_TRUE(run(updater));
  // One byte different.
  const fs::path manifest = env.dir() / kManifestPath;
  std::string bytes = read_file(manifest);
  // One bit is flipped and the length stays the same, so the size cannot give the change away.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
  write_file(manifest, bytes);
  env.server().clear_log();
  ASSERT_TRUE(run(updater));
  EXPECT_EQ(requests_of(published.release.pack.manifest), 1u);
  // The manifest is the one object fetched again; the intact game files cost no request.
  EXPECT_EQ(worker_test::object_requests(env.server()).size(), 1u);
  worker_test::expect_installed(env.dir(), published);
}

TEST_F(WorkerTest, MissingManifestObject) {
  source.small_game();
  publish();
  // Removed after publishing: the description still lists the manifest, but the server answers 404
  // for it.
  fs::remove(testkit::object_path(env.out(), published.release.pack.manifest.sha256));
  // A journal of this computer's run, last re-dated 700 s ago: stale.
  WorkOptions options = quick();
  // An uptime of ten days places a journal of 700 seconds ago after the computer's start. With a
  // short uptime it would pass for an interrupted write period instead of a stale one.
  options.journal.uptime = [] { return std::optional<std::chrono::nanoseconds>(std::chrono::hours(24 * 10)); };
  const auto now = writes::to_nanos(std::chrono::system_clock::now());
  // Journal times are in nanoseconds: 700,000,000,000 ns is 700 s.
  const std::uint64_t last = now - 700'000'000'000ull;
  fs::create_directories(writes::journal_path(env.dir()).parent_path());
  write_file(writes::journal_path(env.dir()),
             "{\"depuis\":" + std::to_string(last - 1000) + ",\"derniere\":" + std::to_string(last) + "}");
  Reports reports;
  const WorkResult result = run(env.updater(), reports, false, options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Téléchargement de game/paquet.json impossible : fichier absent du site (404 Not Found)");
  // The downloads folder stays for the next run; the stale journal is gone
  // all the same.
  EXPECT_TRUE(fs::is_directory(downloads_folder(env.dir())));
  EXPECT_FALSE(fs::exists(writes::journal_path(env.dir())));
}

TEST_F(WorkerTest, DownloadsFolderCannotBeMade) {
  source.small_game();
  publish();
  // A plain file stands where the folder should go. The system's refusal is not about permissions,
  // so the error is Write and not GameOpen.
  write_file(env.dir() / ".avorane", "pas un dossier");
  const WorkResult result = run(env.updater());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<UpdateError::Write>()) << result.error().text();
}

TEST_F(WorkerTest, LotIndexFromAThousandContents) {
  many_contents();
  publish(lots_release());
  const distribution::Blob index = *published.release.pack.lots;
  const Updater updater = env.updater();
  Reports reports;
  ASSERT_TRUE(run(updater, reports));
  worker_test::expect_installed(env.dir(), published);
  EXPECT_EQ(requests_of(index), 1u);
  // A thousand files of about 1,500 bytes make some 1.5 MB, which is a few dozen lots of 64 KiB at
  // most; 200 leaves a wide margin.
  EXPECT_LT(worker_test::object_requests(env.server()).size(), 200u);  // the lots, not 1,001 objects

  // 999 contents needed: no index, every content alone; 1,000: the index again.
  for (const std::size_t missing : {999u, 1000u}) {
    SCOPED_TRACE(missing);
    // The previous round restored all the files, so exactly `missing` contents have to be fetched
    // again.
    for (std::size_t i = 0; i < missing; ++i) fs::remove(env.dir() / ("game/lot/" + std::to_string(10000 + i) + ".bin"));
    env.server().clear_log();
    ASSERT_TRUE(run(updater));
    worker_test::expect_installed(env.dir(), published);
    EXPECT_EQ(requests_of(index), missing >= 1000 ? 1u : 0u);
    // Compares two truths: with 999 missing there must be at least 999 requests, one for each
    // content, and with 1,000 there must be fewer than 1,000, because lots are used.
    EXPECT_EQ(worker_test::object_requests(env.server()).size() >= missing, missing < 1000);
  }
}

// (With the threshold lowered to 10 contents, to keep the test small.)
TEST_F(WorkerTest, LotIndexIgnored) {
  many_contents(30);
  publish(lots_release());
  WorkOptions options = quick();
  // The 30 pack files and the program make 31 contents, well above 10, so the index is wanted in
  // each case and what decides is its own defect.
  options.lot_index_min_contents = 10;
  const std::string garbage = "pas un index de lots";
  const distribution::Blob garbage_blob = env.publish(garbage);
  struct Case {
    const char* name;
    nlohmann::ordered_json lots;
    std::string warning;
    bool asked;
  };
  // The three ways to lose the index. 268,435,457 bytes is 256 MiB plus one, refused on the
  // announced size before any request. The garbage matches its announced size and digest, so it
  // arrives and then fails to parse. The third digest belongs to no published object and gives a
  // 404.
  const std::vector<Case> cases = {
      {"too large",
       {{"size", 268'435'457u}, {"sha256", published.release.pack.lots->sha256}},
       "warning|index des lots trop grand : ignoré taille=268435457",
       false},
      {"unreadable",
       {{"size", garbage_blob.size}, {"sha256", garbage_blob.sha256}},
       "warning|index des lots illisible : fichiers un par un error=",
       true},
      {"not received",
       {{"size", 77u}, {"sha256", std::string(64, 'e')}},
       "warning|index des lots non reçu : fichiers un par un error=fichier absent du site (404 Not Found)",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto json = release_json();
    json["pack"]["lots"] = c.lots;
    publish_release_text(json.dump());
    TempDir dir("avorane-jeu");
    update_test::LogCapture log(kLogTarget);
    env.server().clear_log();
    const WorkResult result = run(Updater::make(env.http(), env.base(), "http://site.invalid", dir.path()), false, options);
    ASSERT_TRUE(result) << result.error().text();
    worker_test::expect_installed(dir.path(), published);
    const auto lines = log.lines();
    // Compares the start of the line, because the parser's message after "error=" is not fixed
    // here. Exactly one warning is expected.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(c.warning); }), 1);
    // The count that follows is 30 pack files, the program and the manifest, so 32 objects, plus
    // one when the index itself was asked for.
    EXPECT_EQ(
        env.server().requests_for(testkit::DistributionServer::object_target(c.lots["sha256"].get<std::string>())).size() > 0,
        c.asked);
    // Every content alone (and the manifest).
    EXPECT_EQ(worker_test::object_requests(env.server()).size(), 32u + (c.asked ? 1u : 0u));
  }
}

TEST_F(WorkerTest, BulkTransportCannotBeMade) {
  many_contents(30);
  publish(lots_release());
  WorkOptions options = quick();
  options.lot_index_min_contents = 10;
  options.bulk_settings = http::Settings{};
  // The certificate has proper markers around a body that cannot be read. It is given to the bulk
  // transport alone, so the description still arrives through the environment's client and the run
  // fails later, once the lots call for that transport.
  options.bulk_settings->roots_pem = "-----BEGIN CERTIFICATE-----\nnimporte quoi\n-----END CERTIFICATE-----\n";
  const WorkResult result = run(env.updater(), false, options);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<UpdateError::Unreadable>()) << result.error().text();
  EXPECT_TRUE(result.error().text().starts_with("La version publiée est illisible : Réglages du lanceur invalides"))
      << result.error().text();
}

TEST_F(WorkerTest, JournalThatMayHaveLostWrites) {
  source.small_game();
  publish();
  const Updater updater = env.updater();
  ASSERT_TRUE(run(updater));
  std::uint64_t all = 0;
  // Summed by path and not by content: the scan reads both copies of a shared content, so both
  // count.
  for (const auto& f : published.install_files) all += f.blob.size;

  // Written before this computer started ("Interrupted"), then not JSON ("Unreadable").
  for (const std::string& journal : {std::string("{\"depuis\":1,\"derniere\":2}"), std::string("pas du json")}) {
    SCOPED_TRACE(journal);
    // The times 1 and 2 are nanoseconds after the 1970 epoch, long before this computer started.
    // Text that cannot be parsed must be handled just as cautiously, since nothing can be learnt
    // from it about the last writes.
    write_file(writes::journal_path(env.dir()), journal);
    update_test::LogCapture log(kLogTarget);
    Live live(false);
    env.server().clear_log();
    const WorkResult result = run(updater, live);
    ASSERT_TRUE(result) << result.error().text();
    // Every record was dropped, so every file was read again and counted.
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "warning|l'ordinateur a pu s'arrêter avant d'avoir tout écrit : fichiers relus fichiers=" +
                            std::to_string(published.install_files.size())),
              lines.end());
    // Equality with the full sum shows that no file was accepted on its recorded time and size
    // alone.
    EXPECT_EQ(live.scan_counters()->bytes.load(), all);
    // The files were intact, so reading them again is enough and nothing is downloaded.
    EXPECT_TRUE(worker_test::object_requests(env.server()).empty());
    // Once the files have been checked the write period is over, and a later run need not read
    // them all again.
    EXPECT_FALSE(fs::exists(writes::journal_path(env.dir())));
    worker_test::expect_installed(env.dir(), published);
  }
}

TEST_F(WorkerTest, FileNoLongerPublishedIsRemoved) {
  source.small_game();
  publish();
  const Updater updater = env.updater();
  ASSERT_TRUE(run(updater));
  // Removed from the source and published again, so the new list lacks a file that the installed
  // state still records.
  source.remove("lib/son.so");
  publish();
  update_test::LogCapture log(kLogTarget);
  ASSERT_TRUE(run(updater));
  EXPECT_FALSE(fs::exists(env.dir() / "lib/son.so"));
  EXPECT_TRUE(fs::exists(env.dir() / "lib/moteur.so"));
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "info|fichiers retirés supprimés removed=1"), lines.end());
  // Also checks that the state forgot the file: it must hold one record for each listed file, plus
  // the manifest.
  worker_test::expect_installed(env.dir(), published);
}

TEST_F(WorkerTest, BetaCopyFromTheMainInstallation) {
  source.small_game();
  // Big enough for the copies to outlast a report interval.
  source.put("data/grand.pak", worker_test::bytes_of(32'000'000, 9));
  publish();
  // `published` now describes the beta. It is made from the same source, so its files have the
  // contents already installed for the main game.
  publish(beta_release("1.1.0"));
  ASSERT_TRUE(run(env.updater()));
  env.server().clear_log();

  // Given the main folder, the beta installs into its "beta" subfolder and can look for contents
  // next door.
  const Updater beta = Updater::beta(env.http(), env.base(), "http://site.invalid", env.dir());
  Reports reports;
  const WorkResult result = run(beta, reports);
  ASSERT_TRUE(result) << result.error().text();
  worker_test::expect_installed(env.dir() / "beta", published);
  // Everything came from the main installation; only the manifest was fetched.
  EXPECT_EQ(worker_test::object_requests(env.server()).size(), 1u);
  const auto copying = reports.first(Phase::Copying);
  ASSERT_TRUE(copying);
  std::uint64_t bytes = 0;
  // Copies are counted by path, unlike downloads: two paths with one content mean two copies and
  // twice the bytes.
  for (const auto& f : published.install_files) bytes += f.blob.size;
  EXPECT_EQ(copying->total, bytes);
  EXPECT_EQ(copying->filesTotal, published.install_files.size());
  EXPECT_TRUE(copying->beta);
  EXPECT_EQ(reports.last().version, "1.1.0");
  // The copies opened a write period, re-dated at the end.
  EXPECT_EQ(writes::read(env.dir() / "beta").kind, writes::Journal::Kind::Present);
}

TEST_F(WorkerTest, JournalNotRedatedAtTheEnd) {
  source.small_game();
  publish();
  // At the last re-dating (the only journal write once the downloads folder
  // is gone), a folder stands where the journal's temporary file goes.
  const fs::path dir = env.dir();
  WorkOptions options = quick();
  // The journal's clock serves as a signal, since it is read when the journal is about to be
  // dated. While the downloads folder exists, or before .avorane does, the hook changes nothing;
  // afterwards it blocks the temporary file's path. The inner folder "bouchon" keeps the obstacle
  // from being empty, so a plain removal cannot clear it.
  options.journal.wall = [dir] {
    if (!fs::exists(downloads_folder(dir)) && fs::exists(dir / ".avorane")) {
      fs::create_directories(dir / ".avorane" / "ecritures.tmp" / "bouchon");
    }
    return std::chrono::system_clock::now();
  };
  update_test::LogCapture log(kLogTarget);
  Reports reports;
  const WorkResult result = run(env.updater(), reports, false, options);
  // The game is complete by then, so a date that cannot be written costs a warning and not the
  // run.
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(reports.last().phase, Phase::Ready);
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("warning|marque des écritures non redatée error="); }),
            1);
  worker_test::expect_installed(env.dir(), published);
}

}  // namespace
}  // namespace launcher_lib::update
