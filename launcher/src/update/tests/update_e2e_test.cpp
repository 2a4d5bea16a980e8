// Whole update runs through `Updater::run`, against the test distribution
// server (and one suite against nginx), with releases made by the release
// generator: fresh installs, repairs, new releases, the beta copy, and runs
// killed with SIGKILL at many points and then run again.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "download_support.hpp"
#include "http/http.hpp"
#include "preamble.hpp"
#include "testing/nginx.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_ca.hpp"
#include "testkit/distribution_server.hpp"
#include "update/installation/state.hpp"
#include "update/installation/writes.hpp"
#include "update/live.hpp"
#include "update/run/run.hpp"
#include "update/run/worker.hpp"
#include "update/updater.hpp"
#include "update_test_support.hpp"
#include "worker_support.hpp"

extern char** environ;

namespace launcher_lib::update {
namespace {

using namespace update_test::preamble;
namespace fs = std::filesystem;
using download_test::bytes_of;
using runtime::Task;
using testkit::DistributionServer;
using worker_test::Reports;

WorkResult run_update(download_test::Env& env, Updater& updater, Reports& reports, bool full = false) {
  std::optional<WorkResult> result = env.run([&]() -> Task<std::optional<WorkResult>> {
    auto task = updater.run(reports, full);
    co_return co_await std::move(task);
  });
  return std::move(*result);
}

// What the transports hold, once it is back to `expected` or after a bound:
// what they drop is dropped on their own thread, a little after a run ends.
http::Http::Held held_once_settled(const http::Http::Held& expected) {
  http::Http::Held now = http::Http::held();
  for (int i = 0; i < 500 && now != expected; ++i) {
    std::this_thread::sleep_for(10ms);
    now = http::Http::held();
  }
  return now;
}

// Publishes a release with many lots and `large` big objects, and makes a
// run of it fail mid-download: one big object ("lib/gros-3.so") is missing
// once the others are under way, and they stall.
testkit::GeneratedRelease publish_failing_mid_download(download_test::Env& env, worker_test::Source& source, unsigned large) {
  source.put("bin/avorane", bytes_of(300'000, 1), true);
  for (unsigned i = 0; i < 1030; ++i) {
    source.put("game/lot/" + std::to_string(10000 + i) + ".bin", bytes_of(1 + (i * 7919) % 3000, 100 + i));
  }
  for (unsigned i = 0; i < large; ++i) source.put("lib/gros-" + std::to_string(i) + ".so", bytes_of(400'000, 10 + i));
  testkit::ReleaseOptions options;
  options.lots = true;
  options.lot_size = 64 * 1024;
  auto published = worker_test::generate(source, env.out(), options);
  for (const auto& f : published.install_files) {
    if (!f.path.starts_with("lib/gros-")) continue;
    const auto target = DistributionServer::object_target(f.blob.sha256);
    if (f.path == "lib/gros-3.so") {
      env.server().script(target, {testkit::Fault::with_status(404).after(300ms)});
    } else {
      env.server().always(target, testkit::Fault::stall(100'000));
    }
  }
  return published;
}

class UpdateE2E : public ::testing::Test {
protected:
  void publish(testkit::ReleaseOptions options = {}) { published = worker_test::generate(source, env.out(), options); }
  WorkResult run(bool full = false) {
    Reports reports;
    auto result = run_update(env, updater, reports, full);
    last = reports;
    return result;
  }
  std::set<std::string> asked_objects() {
    std::set<std::string> out;
    for (const auto& r : worker_test::object_requests(env.server())) out.insert(r.path);
    return out;
  }

  download_test::Env env;
  worker_test::Source source;
  testkit::GeneratedRelease published;
  Updater updater = Updater::make(env.http(), "http://127.0.0.1:1", "http://site.invalid", env.dir());
  Reports last;
};

TEST_F(UpdateE2E, FreshInstallThenNothingToDownload) {
  source.small_game();
  publish();
  updater = env.updater();
  const WorkResult result = run();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(last.last().phase, Phase::Ready);
  EXPECT_EQ(last.last().version, "1.0.0");
  EXPECT_EQ(last.last().done, last.last().total);
  EXPECT_EQ(last.last().filesDone, last.last().filesTotal);
  EXPECT_EQ(last.seen.front(), Progress::initial(false));
  worker_test::expect_installed(env.dir(), published);
  // A write period was opened for the downloads and re-dated at the end.
  const auto journal = writes::read(env.dir());
  ASSERT_EQ(journal.kind, writes::Journal::Kind::Present);
  EXPECT_GT(journal.marker.depuis, 0u);
  EXPECT_LT(journal.marker.depuis, journal.marker.derniere);
  // Every distinct content once (an empty one needs no request), and the manifest.
  std::set<std::string> contents{DistributionServer::object_target(published.release.pack.manifest.sha256)};
  for (const auto& f : published.install_files) {
    if (f.blob.size > 0) contents.insert(DistributionServer::object_target(f.blob.sha256));
  }
  EXPECT_EQ(asked_objects(), contents);
  EXPECT_EQ(worker_test::object_requests(env.server()).size(), contents.size());

  env.server().clear_log();
  const WorkResult again = run();
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(last.last().phase, Phase::Ready);
  const auto requests = env.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/version.json");
  worker_test::expect_installed(env.dir(), published);
}

TEST_F(UpdateE2E, CorruptedFilesAreRepaired) {
  source.small_game();
  publish();
  updater = env.updater();
  ASSERT_TRUE(run());

  // Another size: a normal run sees it.
  write_file(env.dir() / "lib/son.so", "abîmé");
  env.server().clear_log();
  ASSERT_TRUE(run());
  EXPECT_EQ(asked_objects().size(), 1u);
  worker_test::expect_installed(env.dir(), published);

  // The same size and the same time: only a full check sees it.
  const fs::path victim = env.dir() / "game/cartes/nord.bin";
  const auto before = file_metadata(victim).value();
  std::string bytes = read_file(victim);
  bytes[1234] = static_cast<char>(bytes[1234] ^ 0x40);
  write_file(victim, bytes);
  update_test::set_mtime(victim, before.mtime_sec, static_cast<long>(before.mtime_nsec));
  env.server().clear_log();
  ASSERT_TRUE(run());
  EXPECT_TRUE(asked_objects().empty());
  EXPECT_EQ(read_file(victim), bytes);
  ASSERT_TRUE(run(/*full=*/true));
  EXPECT_EQ(asked_objects().size(), 1u);
  worker_test::expect_installed(env.dir(), published);
}

TEST_F(UpdateE2E, NewReleaseRemovesOldFilesAndReplacesTheManifest) {
  source.small_game();
  publish();
  updater = env.updater();
  ASSERT_TRUE(run());
  const std::string old_manifest = read_file(env.dir() / kManifestPath);

  // Release 1.1.0: a client file and a pack file gone, a pack file changed.
  source.remove("lib/son.so");
  source.remove("game/cartes/sud.bin");
  source.put("game/textes/fr.txt", "Bonsoir, aventurière !");
  testkit::ReleaseOptions next;
  next.version = "1.1.0";
  publish(next);
  env.server().clear_log();
  ASSERT_TRUE(run());
  EXPECT_EQ(last.last().version, "1.1.0");
  EXPECT_FALSE(fs::exists(env.dir() / "lib/son.so"));
  EXPECT_FALSE(fs::exists(env.dir() / "game/cartes/sud.bin"));
  EXPECT_NE(read_file(env.dir() / kManifestPath), old_manifest);
  EXPECT_EQ(asked_objects(),
            (std::set<std::string>{DistributionServer::object_target(published.release.pack.manifest.sha256),
                                   DistributionServer::object_target(download_test::blob_of("Bonsoir, aventurière !").sha256)}));
  worker_test::expect_installed(env.dir(), published);
}

// A failed run frees everything it made: no transfer of the shared client
// nor the run's own bulk client is left once the run has given its error.
TEST_F(UpdateE2E, AFailedRunLeavesNoTransferBehind) {
  published = publish_failing_mid_download(env, source, 6);
  updater = env.updater();
  const http::Http::Held before = http::Http::held();

  const WorkResult result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Téléchargement de lib/gros-3.so impossible : fichier absent du site (404 Not Found)");
  const http::Http::Held now = held_once_settled(before);
  EXPECT_EQ(now.transfers, before.transfers);
  EXPECT_EQ(now.clients, before.clients);
}

TEST_F(UpdateE2E, BetaCopySeededThenCompleted) {
  source.small_game();
  publish();
  updater = env.updater();
  ASSERT_TRUE(run());

  // The beta release: the same game with one new file and one changed.
  source.put("lib/nouveau.so", bytes_of(50'000, 40));
  source.put("game/cartes/nord.bin", bytes_of(150'000, 41));
  testkit::ReleaseOptions beta_options;
  beta_options.version = "1.1.0";
  beta_options.release_file = std::string(kBetaReleaseFile);
  publish(beta_options);
  env.server().clear_log();

  Updater beta = Updater::beta(env.http(), env.base(), "http://site.invalid", env.dir());
  Reports reports;
  const WorkResult result = run_update(env, beta, reports);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_TRUE(reports.last().beta);
  EXPECT_EQ(reports.last().phase, Phase::Ready);
  worker_test::expect_installed(env.dir() / "beta", published);
  EXPECT_EQ(asked_objects(),
            (std::set<std::string>{DistributionServer::object_target(published.release.pack.manifest.sha256),
                                   DistributionServer::object_target(download_test::blob_of(bytes_of(50'000, 40)).sha256),
                                   DistributionServer::object_target(download_test::blob_of(bytes_of(150'000, 41)).sha256)}));
  // The main installation is untouched.
  ASSERT_EQ(env.server().requests_for("/version.json").size(), 0u);
  EXPECT_EQ(read_file(env.dir() / "game/cartes/nord.bin"), bytes_of(150'000, 4));
}

// ---- interrupted runs ----

struct Ended {
  bool killed = false;  // by SIGKILL
  int code = -1;        // the exit status otherwise
};

// Runs the update program once, its standard streams appended to `log`.
Ended run_program(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& log) {
  std::vector<std::string> all{AVORANE_UPDATE_RUNNER};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int started = posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return {};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {}
  if (WIFSIGNALED(status)) return {WTERMSIG(status) == SIGKILL, -1};
  return {false, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A program that ends just after a failed run (the runtime destroyed while
// the run's transfers are still being abandoned) leaves nothing behind: the
// runner says so by its status, and the leak checker of a sanitised build
// by failing the process.
TEST(UpdateProgram, EndingJustAfterAFailedRunLeavesNothingBehind) {
  download_test::Env env;
  worker_test::Source source;
  publish_failing_mid_download(env, source, 12);
  TempDir logs("avorane-e2e-leak");
  const fs::path log = logs.path() / "runner.log";
  const Ended ended = run_program({"--base", env.base(), "--dir", env.dir().string()}, logs.path(), log);
  EXPECT_FALSE(ended.killed);
  EXPECT_EQ(ended.code, 2) << read_file(log);
  EXPECT_NE(read_file(log).find("lib/gros-3.so"), std::string::npos) << read_file(log);
}

// A kill point: as the file number `opened` is opened for writing (a point
// every run reaches, however fast the machine), or at the first report after
// this many bytes of the downloading phase, or at this report of the
// installing phase (report points a fast run may pass between two reports).
struct KillPoint {
  std::optional<std::uint64_t> opened;
  std::optional<std::uint64_t> downloaded;
  std::optional<std::uint64_t> installing;
};

std::string describe(const KillPoint& point) {
  if (point.opened) return "fichier ouvert " + std::to_string(*point.opened);
  return point.downloaded ? "après " + std::to_string(*point.downloaded) + " octets"
                          : "installation, relevé " + std::to_string(*point.installing);
}

class InterruptedRuns : public ::testing::Test {
protected:
  // Kills a first run at each point, then runs again; checks the folder
  // and what the second run asked for; counts the runs killed.
  void kill_and_resume(const std::vector<KillPoint>& points) {
    for (const auto& point : points) {
      SCOPED_TRACE(describe(point));
      TempDir root("avorane-e2e-kill");
      const fs::path install = root / "Avorane";
      const fs::path outside = root / "voisin";
      fs::create_directories(outside / "sous");
      write_file(outside / "a.txt", "à côté");
      write_file(outside / "sous" / "b.bin", bytes_of(5000, 3));
      const auto before = worker_test::snapshot(root.path(), install);
      const fs::path log = logs / "runner.log";
      const std::vector<std::string> base_args{"--base", env.base(), "--dir", install.string()};

      std::vector<std::string> first = base_args;
      first.insert(first.end(), {"--interval-us", "0"});
      if (point.opened) first.insert(first.end(), {"--kill-opened", std::to_string(*point.opened)});
      if (point.downloaded) first.insert(first.end(), {"--kill-downloaded", std::to_string(*point.downloaded)});
      if (point.installing) first.insert(first.end(), {"--kill-installing", std::to_string(*point.installing)});
      const Ended one = run_program(first, outside, log);
      if (!one.killed) {
        EXPECT_EQ(one.code, 0) << read_file(log);
        continue;
      }
      ++killed;

      // What the killed run left to resume.
      std::map<std::string, std::uint64_t> parts;  // digest -> bytes held
      const fs::path downloads = downloads_folder(install);
      if (fs::is_directory(downloads)) {
        for (const auto& entry : fs::directory_iterator(downloads)) {
          std::string name = entry.path().filename().string();
          if (!name.ends_with(".part") || name.starts_with("copie-")) continue;
          name.resize(name.size() - 5);
          for (const std::string_view prefix : {"paquet-", "lots-"}) {
            if (name.starts_with(prefix)) name.erase(0, prefix.size());
          }
          parts[name] = entry.file_size();
        }
      }
      const std::size_t connections_before = env.server().connections();

      const Ended two = run_program(base_args, outside, log);
      ASSERT_FALSE(two.killed);
      ASSERT_EQ(two.code, 0) << read_file(log);
      worker_test::expect_installed(install, published);
      EXPECT_EQ(worker_test::snapshot(root.path(), install), before);

      // A partial file is resumed from where it stopped, never fetched from
      // the start again; a complete one is not fetched at all.
      std::map<std::string, std::vector<testkit::ServedRequest>> asked;
      for (auto& r : env.server().requests()) {
        if (r.connection > connections_before && r.path.starts_with("/objets/")) {
          asked[r.path.substr(r.path.rfind('/') + 1)].push_back(r);
        }
      }
      for (const auto& [digest, held] : parts) {
        SCOPED_TRACE(digest + " " + std::to_string(held));
        const auto found = asked.find(digest);
        if (found == asked.end()) continue;
        if (held == 0) continue;
        ASSERT_EQ(found->second.size(), 1u);
        EXPECT_EQ(found->second[0].range, "bytes=" + std::to_string(held) + "-");
        EXPECT_NE(sizes[digest], held);
        ++resumed;
      }
      for (const auto& [digest, held] : parts) {
        if (held == sizes[digest]) { EXPECT_EQ(asked.count(digest), 0u) << digest; }
      }
    }
  }

  void publish(const testkit::ReleaseOptions& options = {}) {
    published = worker_test::generate(source, env.out(), options);
    for (const auto& f : published.install_files) sizes[f.blob.sha256] = f.blob.size;
    sizes[published.release.pack.manifest.sha256] = published.release.pack.manifest.size;
    if (published.release.pack.lots) sizes[published.release.pack.lots->sha256] = published.release.pack.lots->size;
    for (const auto& f : published.install_files) {
      if (seen.insert(f.blob.sha256).second) planned += f.blob.size;
    }
  }

  download_test::Env env;
  worker_test::Source source;
  testkit::GeneratedRelease published;
  std::map<std::string, std::uint64_t> sizes;
  std::set<std::string> seen;
  std::uint64_t planned = 0;
  std::size_t killed = 0;
  std::size_t resumed = 0;
  TempDir logs{"avorane-e2e-logs"};
};

// Single objects: large files cut mid-way, shared contents, executables.
TEST_F(InterruptedRuns, SingleObjects) {
  source.put("bin/avorane", bytes_of(120'000, 1), true);
  for (unsigned i = 0; i < 3; ++i) source.put("lib/gros-" + std::to_string(i) + ".so", bytes_of(700'000 + 200'000 * i, 10 + i));
  for (const char* copy : {"lib/double-a.so", "lib/double-b.so", "lib/double-c.so"}) source.put(copy, bytes_of(600'000, 20));
  for (unsigned i = 0; i < 20; ++i) source.put("data/petit-" + std::to_string(i) + ".txt", bytes_of(1000 + 997 * i, 30 + i));
  for (unsigned i = 0; i < 8; ++i)
    source.put("game/pack/" + std::to_string(i) + ".bin", bytes_of(20'000 + 25'000 * i, 70 + i), i == 3);
  source.put("game/pack/vide.bin", "");
  publish();

  // More than 31 files are written (a partial file per content, the copies,
  // the state): the 11 points by files opened always kill.
  std::vector<KillPoint> points;
  for (std::uint64_t k = 1; k <= 31; k += 3) points.push_back({k, std::nullopt, std::nullopt});
  for (std::uint64_t k = 0; k < 20; ++k) points.push_back({std::nullopt, planned * k / 20, std::nullopt});
  for (std::uint64_t k : {1u, 3u, 8u}) points.push_back({std::nullopt, std::nullopt, k});
  kill_and_resume(points);
  EXPECT_GE(killed, 11u);
  // Some kills fell in the middle of a large download, and it was resumed.
  EXPECT_GT(resumed, 0u);
}

// More than 1,000 contents: byte ranges of lots beside single objects.
TEST_F(InterruptedRuns, Lots) {
  source.put("bin/avorane", bytes_of(300'000, 1), true);
  for (unsigned i = 0; i < 1030; ++i) {
    source.put("game/lot/" + std::to_string(10000 + i) + ".bin", bytes_of(1 + (i * 7919) % 3000, 100 + i));
  }
  testkit::ReleaseOptions options;
  options.lots = true;
  options.lot_size = 64 * 1024;
  publish(options);

  // Every entry of a lot is a file written: more than 1,000 of them.
  std::vector<KillPoint> points;
  for (std::uint64_t k : {1u, 250u, 500u, 750u}) points.push_back({k, std::nullopt, std::nullopt});
  points.push_back({std::nullopt, std::nullopt, 1});
  kill_and_resume(points);
  EXPECT_GE(killed, 4u);
}

// ---- against nginx, over TLS 1.3 and HTTP/2 ----

TEST(UpdateE2ENginx, FreshInstallThenNothingToDownload) {
  launcher_lib::testing::TestCa ca;
  download_test::Env env;
  worker_test::Source source;
  source.small_game();
  const auto published = worker_test::generate(source, env.out());
  launcher_lib::testing::Nginx nginx(ca, env.out());
  http::Settings settings;
  settings.roots_pem = ca.ca_pem();
  const auto client = http::Http::shared_client(env.runtime().executor(), settings);
  Updater updater = Updater::make(client, nginx.url(""), "https://site.invalid", env.dir());

  Reports reports;
  const WorkResult result = run_update(env, updater, reports);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(reports.last().phase, Phase::Ready);
  worker_test::expect_installed(env.dir(), published);
  std::set<std::string> contents{"/version.json", DistributionServer::object_target(published.release.pack.manifest.sha256)};
  for (const auto& f : published.install_files) {
    if (f.blob.size > 0) contents.insert(DistributionServer::object_target(f.blob.sha256));
  }
  const auto first = nginx.wait_for_log(contents.size());
  ASSERT_EQ(first.size(), contents.size());
  std::set<std::string> uris;
  for (const auto& line : first) {
    EXPECT_EQ(line.status, 200u) << line.uri;
    EXPECT_EQ(line.protocol, "HTTP/2.0");
    EXPECT_EQ(line.tls, "TLSv1.3");
    uris.insert(line.uri);
  }
  EXPECT_EQ(uris, contents);

  Reports again;
  ASSERT_TRUE(run_update(env, updater, again));
  EXPECT_EQ(again.last().phase, Phase::Ready);
  const auto second = nginx.wait_for_log(contents.size() + 1);
  ASSERT_EQ(second.size(), contents.size() + 1);
  EXPECT_EQ(second.back().uri, "/version.json");
  worker_test::expect_installed(env.dir(), published);
}

// A failed run over HTTP/2 (transfers multiplexed on one connection, some
// paused mid-body when the error comes) leaves no transfer and no client.
TEST(UpdateE2ENginx, AFailedRunLeavesNoTransferBehind) {
  launcher_lib::testing::TestCa ca;
  download_test::Env env;
  worker_test::Source source;
  source.put("bin/avorane", bytes_of(300'000, 1), true);
  for (unsigned i = 0; i < 12; ++i) source.put("lib/gros-" + std::to_string(i) + ".so", bytes_of(3'000'000, 10 + i));
  for (unsigned i = 0; i < 1030; ++i) {
    source.put("game/lot/" + std::to_string(10000 + i) + ".bin", bytes_of(1 + (i * 7919) % 3000, 100 + i));
  }
  testkit::ReleaseOptions options;
  options.lots = true;
  options.lot_size = 64 * 1024;
  const auto published = worker_test::generate(source, env.out(), options);
  for (const auto& f : published.install_files) {
    if (f.path == "lib/gros-7.so") fs::remove(testkit::object_path(env.out(), f.blob.sha256));
  }
  launcher_lib::testing::Nginx nginx(ca, launcher_lib::testing::NginxOptions{env.out(), false, std::nullopt, {}});
  http::Settings settings;
  settings.roots_pem = ca.ca_pem();
  const http::Http::Held before = http::Http::held();
  {
    const auto client = http::Http::shared_client(env.runtime().executor(), settings);
    Updater updater = Updater::make(client, nginx.url(""), "https://site.invalid", env.dir());
    WorkOptions work;
    work.bulk_settings = settings;
    for (int attempt = 0; attempt < 3; ++attempt) {  // the page's "Réessayer"
      Reports reports;
      Live live(false);
      std::optional<WorkResult> result = env.run([&]() -> Task<std::optional<WorkResult>> {
        auto task = run_with(reports, live, [&](Live& l) { return update::work(updater, l, false, work); });
        co_return co_await std::move(task);
      });
      ASSERT_TRUE(result);
      ASSERT_FALSE(*result);
      EXPECT_EQ(result->error().text(), "Téléchargement de lib/gros-7.so impossible : fichier absent du site (404 Not Found)");
    }
  }
  const http::Http::Held now = held_once_settled(before);
  EXPECT_EQ(now.transfers, before.transfers);
  EXPECT_EQ(now.clients, before.clients);
}

}  // namespace
}  // namespace launcher_lib::update
