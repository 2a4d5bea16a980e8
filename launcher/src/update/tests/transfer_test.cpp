/*
 * Runs downloads from a local server into a game folder and checks the files, the counters and the
 * saved state. Release files are first grouped by digest; each group's content is fetched once
 * into a ".part" file, then copied or renamed onto its paths, and the resulting records go to a
 * sink that updates the live counters and saves the state at intervals. The fixture keeps one sink
 * per test, so successive runs add to the same state. The last tests use nginx over TLS, and a
 * locked folder and a full disk, to meet limits that the local server cannot produce.
 */
#include "update/downloads/transfer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "download_support.hpp"
#include "preamble.hpp"
#include "runtime/timer.hpp"
#include "testing/nginx.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_ca.hpp"
#include "tree_support.hpp"
#include "update/downloads/lots.hpp"
#include "update_test_support.hpp"

namespace {

using namespace update_test::preamble;
using distribution::ReleaseFile;
using download_test::bytes_of;
using download_test::Env;
using download_test::file_size_or_none;
using download_test::mode_of;
using launcher_lib::update::Group;
using launcher_lib::update::group_by_content;
using launcher_lib::update::InstallRecord;
using launcher_lib::update::Live;
using launcher_lib::update::Sink;
using launcher_lib::update::TransferOptions;
using launcher_lib::update::UpdateError;
using testkit::DistributionServer;
using testkit::Fault;
using testkit::RequestKind;

namespace state = launcher_lib::update::state;

// Short waits keep the tests with failing answers fast. Tests that stall a transfer on purpose
// must raise frame_deadline, or it would end the stall first.
TransferOptions quick() {
  TransferOptions options;
  options.fetch.frame_deadline = 300ms;
  options.fetch.first_pause = 1ms;
  return options;
}

ReleaseFile release_file(std::string path, const distribution::Blob& blob, bool executable = false) {
  return ReleaseFile{std::move(path), executable, blob};
}

// A test clock the sink reads.
struct FakeClock {
  // Shared, because clock() returns a function holding its own copy of the pointer: a later
  // advance is thus seen by a sink that already exists. The start is 1000 seconds, so stepping
  // back a minute stays positive.
  std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000'000);
  update::SteadyClock clock() const {
    return [ns = ns] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns->load())); };
  }
  void advance(std::chrono::nanoseconds by) const { *ns += by.count(); }
};

class Transfers : public testing::Test {
protected:
  Transfers() {
    fs::create_directories(downloads());
    // Kept in an optional and built here so that a test can change its folder or replace it, as
    // the nginx test does; run reads whichever one is current.
    updater.emplace(env.updater());
  }

  fs::path downloads() const { return env.dir() / ".avorane" / "telechargements"; }
  // The sink is built on the first call, and its save interval counts from the clock's time at
  // that moment. A test about saving must therefore call this before it advances the clock.
  Sink& sink() {
    if (!sink_) sink_ = std::make_unique<Sink>(downloads(), live, state::State{}, clock.clock());
    return *sink_;
  }
  // Waits for the transfers to end and returns their result, so the assertions that follow see
  // finished work.
  std::expected<void, UpdateError> run(std::vector<Group> groups, TransferOptions options = quick()) {
    return env.run(update::transfers(*updater, std::move(groups), sink(), options));
  }

  // Members are destroyed in reverse order, so the sink goes before the counters, the clock and
  // the environment declared above it.
  Env env;
  Live live{false};
  FakeClock clock;
  std::optional<update::Updater> updater;
  std::unique_ptr<Sink> sink_;
};

TEST(GroupByContent, OneGroupPerDigestInOrderOfFirstAppearance) {
  const distribution::Blob a{3, std::string(64, 'a')};
  const distribution::Blob b{5, std::string(64, 'b')};
  // Same digest as a but another size: it must join a's group, since the digest alone decides.
  const distribution::Blob a_other_size{9, std::string(64, 'a')};
  const std::vector<ReleaseFile> files = {release_file("x", a), release_file("y", b), release_file("z", a_other_size, true),
                                          release_file("w", b)};
  const auto groups = group_by_content(files);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].blob, a);  // the first file's size wins
  // Each file keeps its own path and executable flag inside the group, which placement needs
  // later.
  EXPECT_EQ(groups[0].files, (std::vector<ReleaseFile>{files[0], files[2]}));
  EXPECT_EQ(groups[1].blob, b);
  EXPECT_EQ(groups[1].files, (std::vector<ReleaseFile>{files[1], files[3]}));
  EXPECT_TRUE(group_by_content({}).empty());
}

TEST_F(Transfers, OneRequestPerContentCopiesThenOneRename) {
  const std::string content = bytes_of(5000, 1);
  const auto blob = env.publish(content);
  // Three paths share one content. The first two get copies, and the partial file itself becomes
  // "bin/run".
  const std::vector<ReleaseFile> files = {release_file("game/a.bin", blob), release_file("game/sub/b.bin", blob),
                                          release_file("bin/run", blob, true)};
  ASSERT_TRUE(run(group_by_content(files)));

  EXPECT_EQ(env.server().request_count(), 1u);
  for (const auto& f : files) EXPECT_EQ(read_file(env.dir() / f.path), content) << f.path;
  EXPECT_EQ(mode_of(env.dir() / "bin/run"), 0755u);
  // Ordinary files follow the process umask: with 022, 0666 becomes 0644. The executable above
  // gets 0755.
  EXPECT_EQ(mode_of(env.dir() / "game/a.bin"), 0666u & ~tree::current_umask());
  EXPECT_FALSE(fs::exists(downloads() / (blob.sha256 + ".part")));  // renamed onto the last path
  EXPECT_EQ(live.download_files().load(), 3u);
  // Files are counted per path but bytes per download: 3 files and 5000 bytes, not 15000.
  EXPECT_EQ(live.download_bytes().load(), content.size());

  const auto st = sink().take_state();
  ASSERT_EQ(st.files.size(), 3u);
  for (const auto& f : files) {
    ASSERT_TRUE(st.files.contains(f.path)) << f.path;
    EXPECT_EQ(st.files.at(f.path).sha256, blob.sha256);
    // The record has to carry the time the file really has on disk, otherwise the next check could
    // not vouch for it.
    EXPECT_EQ(st.files.at(f.path).modified, tree::mtime_nanos(env.dir() / f.path));
  }
}

TEST_F(Transfers, NeverMoreThan48ObjectsInFlight) {
  env.server().set_delay(40ms);  // requests overlap
  std::vector<ReleaseFile> files;
  for (int i = 0; i < 100; ++i) {
    // Size and seed both change with i, so no two contents are equal and no two files end up in
    // the same group.
    files.push_back(release_file("game/f" + std::to_string(i), env.publish(bytes_of(100 + i, 100 + i))));
  }
  ASSERT_TRUE(run(group_by_content(files)));
  EXPECT_EQ(env.server().request_count(), 100u);
  EXPECT_LE(env.server().max_in_flight(RequestKind::Object), 48u);
  // Without this, transfers running strictly one after another would also satisfy the upper limit.
  // Reaching exactly 48 would depend on timing, so it is not required.
  EXPECT_GT(env.server().max_in_flight(RequestKind::Object), 1u);
  EXPECT_EQ(live.download_files().load(), 100u);
  EXPECT_EQ(sink().state_copy().files.size(), 100u);
}

TEST_F(Transfers, TheLimitIsAParameter) {
  env.server().set_delay(20ms);
  std::vector<ReleaseFile> files;
  // The sizes are all 10 here; the seed alone keeps the twelve contents apart.
  for (int i = 0; i < 12; ++i) files.push_back(release_file("f" + std::to_string(i), env.publish(bytes_of(10, i))));
  auto options = quick();
  options.in_flight = 3;
  ASSERT_TRUE(run(group_by_content(files), options));
  EXPECT_LE(env.server().max_in_flight(RequestKind::Object), 3u);
  EXPECT_EQ(live.download_files().load(), 12u);
}

TEST_F(Transfers, TheFirstErrorStopsTheOthersAndTheirPartialFilesStay) {
  const std::string big = bytes_of(100'000, 3);
  const auto slow = env.publish(big);
  const auto gone = env.publish("absent bientôt");
  // The blob stays valid for the client while its object is gone from the server, which yields the
  // 404.
  fs::remove(testkit::object_path(env.out(), gone.sha256));
  env.server().script(DistributionServer::object_target(slow.sha256), {Fault::stall(4000)});
  // The 404 comes once the slow object's first bytes are on their way.
  env.server().script(DistributionServer::object_target(gone.sha256), {Fault::serve().after(500ms)});
  auto options = quick();
  options.fetch.frame_deadline = std::chrono::hours(1);  // only the error can end the stall
  options.fetch.buffer = 1024;                           // what arrives is on disk at once

  const auto got = run({Group{slow, {release_file("game/slow.bin", slow)}},
                        Group{gone, {release_file("game/gone.bin", gone), release_file("game/gone2.bin", gone)}}},
                       options);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "Téléchargement de game/gone.bin impossible : fichier absent du site (404 Not Found)");
  EXPECT_FALSE(fs::exists(env.dir() / "game/slow.bin"));
  const fs::path part = downloads() / (slow.sha256 + ".part");
  // How much reached the disk before the error depends on timing, so only the upper bound is
  // fixed, and the range is checked further down only if something was kept.
  const auto kept = file_size_or_none(part);
  EXPECT_LE(kept, 4000u);
  EXPECT_TRUE(sink().state_copy().files.empty());

  // The next run resumes from what the partial file holds.
  env.server().clear_log();
  // The stall was scripted for a single request, so this one is served normally.
  ASSERT_TRUE(run({Group{slow, {release_file("game/slow.bin", slow)}}}));
  EXPECT_EQ(read_file(env.dir() / "game/slow.bin"), big);
  const auto requests = env.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  // The range starts at the first missing byte: with 3072 bytes kept, "bytes=3072-".
  if (kept > 0) { EXPECT_EQ(requests[0].range, "bytes=" + std::to_string(kept) + "-"); }
}

TEST_F(Transfers, ACancelledCallReturnsOnlyOnceItsFileWorkHasEnded) {
  std::vector<Group> groups;
  for (int i = 0; i < 4; ++i) {
    const auto blob = env.publish(bytes_of(50'000, 40 + i));
    env.server().script(DistributionServer::object_target(blob.sha256), {Fault::stall(2000)});
    groups.push_back(Group{blob, {release_file("s" + std::to_string(i), blob)}});
  }
  // This one arrives, and its copy is held; the call is cancelled meanwhile.
  const auto placed = env.publish(bytes_of(30'000, 50));
  // Two paths, so that the first is written as a copy, which is the write being held.
  groups.push_back(Group{placed, {release_file("held/copy", placed), release_file("held/last", placed)}});
  download_test::HeldWrite held(env.dir() / "held/copy", 1s);

  auto options = quick();
  // With the usual 300 ms the stalled transfers would fail by themselves during the one-second
  // hold, and the call would end by an error instead of the cancellation.
  options.fetch.frame_deadline = std::chrono::hours(1);
  options.fetch.buffer = 1024;
  // The coroutines reach their captures through the closures, which live only until the end of the
  // full expression. Each task must therefore be finished within the expression that creates it.
  const bool ended = env.run([&]() -> launcher_lib::runtime::Task<bool> {
    co_return co_await download_test::cancelled_once_held(held, [&]() -> launcher_lib::runtime::Task<void> {
      (void)co_await update::transfers(*updater, groups, sink(), options);
    }());
  });
  EXPECT_FALSE(ended);
  EXPECT_TRUE(held.released());                    // the placement had to end first
  EXPECT_TRUE(sink().state_copy().files.empty());  // and is not recorded
}

TEST_F(Transfers, DownloadErrorsNameTheFirstPath) {
  const auto missing = env.publish("manquant");
  fs::remove(testkit::object_path(env.out(), missing.sha256));
  const auto damaged = env.publish("abîmé");
  // Set for every request, so that trying again meets the same fault. Flipping a byte keeps the
  // length, which leaves the digest to reveal the damage.
  env.server().always(DistributionServer::object_target(damaged.sha256), Fault::flip(0));
  const auto down = env.publish("hors ligne");
  env.server().always(DistributionServer::object_target(down.sha256), Fault::with_status(503));

  struct Case {
    distribution::Blob blob;
    std::string text;
  };
  // (Filled one by one: g++ 12 at -O3 warns wrongly on a braced list here.)
  std::vector<Case> cases;
  cases.push_back(Case{missing, "Téléchargement de p/1 impossible : fichier absent du site (404 Not Found)"});
  cases.push_back(Case{damaged, "Téléchargement de p/1 impossible : le fichier reçu est corrompu"});
  cases.push_back(Case{down, "Le site d'Avorane est injoignable. Vérifiez votre connexion et réessayez."});
  // 64 characters, but with capitals: the digest is refused as invalid, and the message speaks of
  // the release, not of a path.
  cases.push_back(
      Case{distribution::Blob{3, "ABC" + std::string(61, '0')}, "La version publiée est illisible : empreinte invalide"});
  for (const auto& c : cases) {
    // Both paths need the same content, and where the text names a file it is "p/1". The message
    // for the unreachable site names none.
    const auto got = run({Group{c.blob, {release_file("p/1", c.blob), release_file("p/2", c.blob)}}});
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().text(), c.text);
  }
}

TEST_F(Transfers, NoGroupsIsSuccessWithNothingDone) {
  ASSERT_TRUE(run({}));
  EXPECT_EQ(env.server().request_count(), 0u);
  EXPECT_TRUE(sink().state_copy().files.empty());
}

TEST_F(Transfers, APlacementErrorIsMappedByItsKind) {
  const auto blob = env.publish("contenu");
  // The download itself succeeds; creating "game/a.bin" then fails because "game" is not a folder.
  write_file(env.dir() / "game", "un fichier à la place du dossier");
  const auto got = run({Group{blob, {release_file("game/a.bin", blob)}}});
  ASSERT_FALSE(got);
  ASSERT_TRUE(got.error().is<UpdateError::Write>()) << got.error().text();
  EXPECT_EQ(got.error().as<UpdateError::Write>().error.os_error, ENOTDIR);
  // The text the player reads, intact (an error moved out of the placement
  // must own its text alone).
  EXPECT_EQ(got.error().text(), "Écriture dans le dossier du jeu impossible : " + common::IoError::from_errno(ENOTDIR).text());
  EXPECT_TRUE(fs::exists(downloads() / (blob.sha256 + ".part")));  // still there for the next run
}

// The install records: the state is saved at most every 10 seconds.
TEST_F(Transfers, TheStateIsSavedAtMostEveryTenSeconds) {
  const fs::path state_file = env.dir() / ".avorane" / "etat.json";
  const auto blob = distribution::Blob{1, std::string(64, 'c')};
  write_file(env.dir() / "f", "x");
  // Hands a record to the sink without any download. The metadata comes from the one file "f" each
  // time, so the other paths need not exist on disk.
  const auto install = [&](std::string path) {
    std::vector<InstallRecord> records{{std::move(path), tree::metadata(env.dir() / "f")}};
    return env.run(update::installed(*updater, std::move(records), sink(), blob));
  };
  // Reads the file on disk and not the sink, so records still waiting in memory do not show. A
  // missing file would give an empty list.
  const auto saved_paths = [&] {
    const auto st = state::State::load(env.dir());
    std::vector<std::string> paths;
    for (const auto& [p, _] : st.files) paths.push_back(p);
    return paths;
  };

  sink();  // the last save is now
  clock.advance(3s);
  ASSERT_TRUE(install("a"));
  clock.advance(3s);
  ASSERT_TRUE(install("b"));
  clock.advance(3s);
  ASSERT_TRUE(install("c"));
  EXPECT_FALSE(fs::exists(state_file));  // 9 s
  clock.advance(1s);
  // The save happens inside this call and not from a timer, after the new record was added, so "d"
  // is part of it.
  ASSERT_TRUE(install("d"));  // 10 s: saved
  EXPECT_EQ(saved_paths(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(fs::exists(env.dir() / ".avorane" / "ecritures.json"));  // re-dated
  clock.advance(3s);
  ASSERT_TRUE(install("e"));
  // Only 3 s have passed since that save, so "e" waits in memory. Seven seconds later the next
  // call writes "e" and "f" together.
  EXPECT_EQ(saved_paths().size(), 4u);
  clock.advance(7s);
  ASSERT_TRUE(install("f"));
  EXPECT_EQ(saved_paths().size(), 6u);
  EXPECT_EQ(live.download_files().load(), 6u);

  // A clock that reads earlier than the last save: no save.
  clock.advance(-60s);
  // The elapsed time is negative here and must not be taken for a huge one. "g" is kept in memory,
  // and the file still has 6 records.
  ASSERT_TRUE(install("g"));
  EXPECT_EQ(saved_paths().size(), 6u);
}

TEST_F(Transfers, AFailedSaveIsOnlyAWarning) {
  update_test::LogCapture log("launcher_lib::update");
  write_file(env.dir() / ".avorane-file", "");
  // The state folder cannot be made: the installation folder is a file's child.
  updater->dir = env.dir() / ".avorane-file";
  // Builds the sink before the clock moves; otherwise the 10 seconds would not count and no save
  // would be tried.
  sink();
  clock.advance(10s);
  std::vector<InstallRecord> records{{"a", tree::metadata(env.dir() / ".avorane-file")}};
  ASSERT_TRUE(env.run(update::installed(*updater, std::move(records), sink(), distribution::Blob{0, std::string(64, 'd')})));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("warning|état de l'installation non enregistré error=")) << lines[0];
  // The record stays in memory although it could not be written, so a later save can still include
  // it.
  EXPECT_EQ(sink().state_copy().files.size(), 1u);
}

// Against nginx over TLS 1.3 and HTTP/2, with its default of 1,000 requests
// per connection: the GOAWAY that ends a connection fails no transfer.
TEST_F(Transfers, OverHttp2PastNginxsRequestsPerConnection) {
  launcher_lib::testing::TestCa ca;
  std::vector<ReleaseFile> files;
  for (int i = 0; i < 1200; ++i) {
    // Sizes run from 1 to 4096: for i = 1, 7919 % 4096 is 3823, giving 3824. As 7919 is odd, the
    // 1200 sizes all differ, so each file needs a request of its own.
    files.push_back(release_file("game/n/" + std::to_string(i), env.publish(bytes_of(1 + (i * 7919) % 4096, 5000 + i))));
  }
  launcher_lib::testing::Nginx nginx(ca, env.out());
  launcher_lib::http::Settings settings;
  // The server's certificate comes from the test authority, so the client has to be given that
  // root or the handshake fails.
  settings.roots_pem = ca.ca_pem();
  const auto http = launcher_lib::http::Http::shared_client(env.runtime().executor(), settings);
  updater = update::Updater::make(http, nginx.url(""), "https://site.invalid", env.dir());

  ASSERT_TRUE(run(group_by_content(files)));
  EXPECT_EQ(live.download_files().load(), 1200u);
  for (int i : {0, 599, 1199}) { EXPECT_EQ(read_file(env.dir() / files[i].path), bytes_of(1 + (i * 7919) % 4096, 5000 + i)); }
  // nginx writes its access log once a request has ended, possibly after the client has its data,
  // hence the wait for all 1200 lines.
  const auto log = nginx.wait_for_log(1200);
  std::set<std::string> connections;
  for (const auto& line : log) {
    EXPECT_EQ(line.protocol, "HTTP/2.0");
    EXPECT_EQ(line.tls, "TLSv1.3");
    connections.insert(line.connection);
  }
  // 1200 requests at 1000 per connection need at least two connections.
  EXPECT_GE(connections.size(), 2u);
}

// File errors by kind, on the blocking steps, where the system refuses them
// for real: a folder the process may not write, a full disk.
TEST(PlacementErrors, PermissionAndSpaceMapToTheirKinds) {
  launcher_lib::testing::TempDir dir("avorane-place");
  const fs::path locked = dir / "locked";
  fs::create_directories(locked);
  // The modes are set explicitly afterwards so that the umask plays no part. The source is
  // readable and its folder writable for anyone, which leaves "locked" as the only place that can
  // refuse.
  write_file(dir / "part", "contenu");
  ::chmod((dir / "part").c_str(), 0644);
  ::chmod(dir.path().c_str(), 0777);
  ::chmod(locked.c_str(), 0555);
  // Root ignores folder permissions, so the steps run without privileges. The returned number
  // tells which check failed: 1 if a step succeeded, 2 for the copy, 3 for the move.
  const int denied = update_test::unprivileged(locked, [&] {
    auto copied = update::copy_file_blocking(dir / "part", locked / "a.bin");
    // Here the refusal comes earlier than for the copy, when "sub" has to be created inside the
    // locked folder.
    auto moved = update::move_into_place_blocking(dir / "part", locked / "sub" / "b.bin");
    if (copied || moved) return 1;
    if (!UpdateError::from(copied.error()).is<UpdateError::GameOpen>()) return 2;
    if (!UpdateError::from(moved.error()).is<UpdateError::GameOpen>()) return 3;
    return 0;
  });
  EXPECT_EQ(denied, 0);

  const fs::path small = dir / "small";
  fs::create_directories(small);
  const int full = tree::in_small_tmpfs(small, 64 * 1024, [&] {
    // 256 KiB cannot fit in a 64 KiB file system, so the write must fail partway.
    const std::string bytes(256 * 1024, 'z');
    auto written = update::lots::write_entry(small, distribution::Blob{bytes.size(), std::string(64, 'e')}, bytes,
                                             {ReleaseFile{"game/big.bin", false, {}}});
    if (written) return 1;
    return UpdateError::from(written.error()).is<UpdateError::DiskFull>() ? 0 : 2;
  });
  // Where the system allows no private mount the case cannot be produced, so the test is skipped
  // rather than failed.
  if (full == tree::kNoTmpfs) GTEST_SKIP() << "no private tmpfs here";
  EXPECT_EQ(full, 0);
}

}  // namespace
