/*
 * Exercises the two halves of lot downloading: first the pure planning step, then transfers
 * against a local test server. A lot is several contents joined end to end, and lots::plan turns
 * the index and the needed groups into one byte range per useful lot plus a list of groups to
 * fetch singly. download_lot then fetches a range, writes the wanted entries through the Sink and
 * returns the groups it could not deliver; download_planned also fetches those, along with the
 * single ones. The fixture's Live carries the counters and the total that the tests read back
 * afterwards. The last test covers reading the lot index from disk.
 */
#include "update/downloads/lots.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "download_support.hpp"
#include "preamble.hpp"
#include "runtime/timer.hpp"
#include "testing/temp_dir.hpp"
#include "tree_support.hpp"
#include "update_test_support.hpp"

namespace {

using namespace update_test::preamble;
using distribution::Blob;
using distribution::ReleaseFile;
using distribution::lots::Lot;
using distribution::lots::LotEntry;
using distribution::lots::LotIndex;
using download_test::blob_of;
using download_test::bytes_of;
using download_test::Env;
using launcher_lib::update::Group;
using launcher_lib::update::Live;
using launcher_lib::update::Sink;
using launcher_lib::update::UpdateError;
using launcher_lib::update::lots::LotOptions;
using launcher_lib::update::lots::Plan;
using launcher_lib::update::lots::PlannedEntry;
using launcher_lib::update::lots::PlannedLot;
using testkit::DistributionServer;
using testkit::Fault;
using testkit::RequestKind;

namespace lots = launcher_lib::update::lots;

// ---- The plan ---------------------------------------------------------------

// A digest made from a number, for plans that never touch a server.
std::string digest(int n) {
  // Zero-padded on the left to the 64 characters of a SHA-256 in hexadecimal, so different numbers
  // always give different digests.
  std::string d = std::to_string(n);
  return std::string(64 - d.size(), '0') + d;
}

// The blob has the same size and digest as the entry that lot() makes from the same pair, which is
// what lets the planner match the two. The path "f/n" then shows in a plan which group was
// attached to an entry.
Group group(int n, std::uint64_t size) {
  const Blob blob{size, digest(n)};
  return Group{blob, {ReleaseFile{"f/" + std::to_string(n), false, blob}}};
}

// Entry order matters: an entry's offset is the sum of the sizes before it. The lot's own digest
// starts from 1,000,000, so that it cannot equal that of a content as long as contents use smaller
// numbers.
Lot lot(int name, std::vector<std::pair<int, std::uint64_t>> entries) {
  Lot l;
  std::uint64_t total = 0;
  for (const auto& [n, size] : entries) {
    l.files.push_back(LotEntry{size, digest(n)});
    total += size;
  }
  l.blob = Blob{total, digest(1'000'000 + name)};
  return l;
}

std::vector<std::string> paths_of(const PlannedEntry& e) {
  std::vector<std::string> out;
  for (const auto& f : e.files) out.push_back(f.path);
  return out;
}

TEST(LotPlan, EmptyInputsGiveNothingToFetchByRange) {
  const LotIndex index{1, {lot(1, {{1, 10}})}};
  EXPECT_EQ(lots::plan(index, {}), Plan{});
  const std::vector<Group> needed = {group(1, 10), group(2, 20)};
  // With no lot in the index, each needed group must come out as a single one.
  const Plan p = lots::plan(LotIndex{1, {}}, needed);
  EXPECT_TRUE(p.lots.empty());
  EXPECT_EQ(p.single, needed);
}

TEST(LotPlan, TheRangeRunsFromTheFirstToTheLastWantedEntry) {
  // Offsets here are 0, 100, 300 and 350. Content 3 covers bytes 300 to 349, so start is 300 and
  // end, which is exclusive, is 350; the unwanted entries on both sides cost nothing.
  const LotIndex index{1, {lot(1, {{10, 100}, {11, 200}, {3, 50}, {12, 7}})}};
  const Plan p = lots::plan(index, {group(3, 50)});
  ASSERT_EQ(p.lots.size(), 1u);
  const PlannedLot& l = p.lots[0];
  EXPECT_EQ(l.lot, index.lots[0].blob);
  EXPECT_EQ(l.start, 300u);
  EXPECT_EQ(l.end, 350u);
  ASSERT_EQ(l.entries.size(), 1u);
  EXPECT_EQ(l.entries[0].offset, 300u);
  EXPECT_EQ(paths_of(l.entries[0]), std::vector<std::string>{"f/3"});
  EXPECT_TRUE(p.single.empty());
}

TEST(LotPlan, UnwantedBytesUpTo64KiBPerContentAreWorthIt) {
  // 131,072 unwanted bytes between two wanted 1,000-byte contents: equality.
  const LotIndex even{1, {lot(1, {{1, 1000}, {50, 65536}, {51, 65536}, {2, 1000}})}};
  // Two wanted contents allow 2 × 65,536 = 131,072 unwanted bytes, exactly what lies between them.
  // The range is 1,000 + 131,072 + 1,000 = 133,072 bytes. Passed-over entries stay in the plan
  // with an empty file list, since the download must still step over their bytes.
  const Plan taken = lots::plan(even, {group(1, 1000), group(2, 1000)});
  ASSERT_EQ(taken.lots.size(), 1u);
  EXPECT_EQ(taken.lots[0].end - taken.lots[0].start, 133'072u);
  ASSERT_EQ(taken.lots[0].entries.size(), 4u);
  EXPECT_TRUE(taken.lots[0].entries[1].files.empty());
  EXPECT_EQ(taken.lots[0].entries[3].offset, 132'072u);

  // 65,536 + 65,537 = 131,073, one byte over the allowance: the lot is dropped as a whole and both
  // contents become single ones.
  const LotIndex one_more{1, {lot(1, {{1, 1000}, {50, 65536}, {51, 65537}, {2, 1000}})}};
  const Plan skipped = lots::plan(one_more, {group(1, 1000), group(2, 1000)});
  EXPECT_TRUE(skipped.lots.empty());
  EXPECT_EQ(skipped.single.size(), 2u);
}

TEST(LotPlan, ContentsGoToTheFirstLotWorthARange) {
  // A content of another size is not taken.
  {
    // The digest is the same and only the size differs, 99 against 100, so both must agree for an
    // entry to match.
    const Plan p = lots::plan(LotIndex{1, {lot(1, {{1, 99}})}}, {group(1, 100)});
    EXPECT_TRUE(p.lots.empty());
    EXPECT_EQ(p.single.size(), 1u);
  }
  // In A and B, A worth a range: A takes it, B passes over it inside its range.
  {
    // Content 1 costs B 10 unwanted bytes between its two wanted contents, far below the
    // allowance, so B keeps one range over all three entries.
    const LotIndex index{1, {lot(1, {{1, 10}}), lot(2, {{2, 10}, {1, 10}, {3, 10}})}};
    const Plan p = lots::plan(index, {group(1, 10), group(2, 10), group(3, 10)});
    ASSERT_EQ(p.lots.size(), 2u);
    EXPECT_EQ(paths_of(p.lots[0].entries[0]), std::vector<std::string>{"f/1"});
    ASSERT_EQ(p.lots[1].entries.size(), 3u);
    EXPECT_TRUE(p.lots[1].entries[1].files.empty());
    EXPECT_EQ(paths_of(p.lots[1].entries[2]), std::vector<std::string>{"f/3"});
  }
  // In A, not worth a range, and in B, which is: B takes it.
  {
    // In A, 200,000 unwanted bytes for two contents exceed 131,072. Rejecting A must leave its
    // contents free for later lots: content 1 goes to B, while content 2, found in no other lot,
    // ends up single.
    const LotIndex index{1, {lot(1, {{1, 10}, {60, 200'000}, {2, 10}}), lot(2, {{1, 10}})}};
    const Plan p = lots::plan(index, {group(1, 10), group(2, 10)});
    ASSERT_EQ(p.lots.size(), 1u);
    EXPECT_EQ(p.lots[0].lot, index.lots[1].blob);
    EXPECT_EQ(p.single, std::vector<Group>{group(2, 10)});
  }
}

TEST(LotPlan, RepeatedAndEmptyContents) {
  // Twice in one lot: the first place is wanted, the second passed over.
  const LotIndex twice{1, {lot(1, {{1, 10}, {2, 10}, {1, 10}, {2, 10}})}};
  // The repeats come after the last wanted entry, so they fall outside the range: it ends at 20,
  // not at the lot's 40 bytes.
  const Plan p = lots::plan(twice, {group(1, 10), group(2, 10)});
  ASSERT_EQ(p.lots.size(), 1u);
  ASSERT_EQ(p.lots[0].entries.size(), 2u);
  EXPECT_EQ(p.lots[0].end, 20u);

  // A zero-size content is wanted and sits at the next entry's offset.
  const LotIndex empty{1, {lot(1, {{1, 10}, {0, 0}, {2, 10}})}};
  // The empty content occupies no bytes, so it and content 2 share offset 10. Entries can
  // therefore not be told apart by offset alone.
  const Plan e = lots::plan(empty, {group(0, 0), group(2, 10)});
  ASSERT_EQ(e.lots.size(), 1u);
  ASSERT_EQ(e.lots[0].entries.size(), 2u);
  EXPECT_EQ(e.lots[0].start, 10u);
  EXPECT_EQ(e.lots[0].entries[0].offset, 10u);
  EXPECT_EQ(e.lots[0].entries[1].offset, 10u);
  EXPECT_EQ(paths_of(e.lots[0].entries[0]), std::vector<std::string>{"f/0"});
}

TEST(LotPlan, SingleGroupsKeepTheirInputOrder) {
  const LotIndex index{1, {lot(1, {{2, 10}, {4, 10}})}};
  // Two orders are kept at once: single groups follow the needed list (5, 3, 1), while planned
  // entries follow the lot (2 before 4) even though 4 was asked for first.
  const Plan p = lots::plan(index, {group(5, 1), group(4, 10), group(3, 1), group(2, 10), group(1, 1)});
  EXPECT_EQ(p.single, (std::vector<Group>{group(5, 1), group(3, 1), group(1, 1)}));
  ASSERT_EQ(p.lots.size(), 1u);
  EXPECT_EQ(paths_of(p.lots[0].entries[0]), std::vector<std::string>{"f/2"});
  EXPECT_EQ(paths_of(p.lots[0].entries[1]), std::vector<std::string>{"f/4"});
}

// ---- Lot downloads ---------------------------------------------------------

LotOptions quick() {
  // Short waits keep the tests that cut or repeat replies fast. A test that needs a silent server
  // to stay silent must raise frame_deadline itself.
  LotOptions options;
  options.first_pause = 1ms;
  options.frame_deadline = 300ms;
  return options;
}

// Each test gets its own server, installation folder, counters and sink. Usual order: publish_lot,
// script the server's faults if any, plan, then download.
class LotDownloads : public testing::Test {
protected:
  LotDownloads() {
    fs::create_directories(env.dir() / ".avorane" / "telechargements");
    updater.emplace(env.updater());
  }

  // Publishes a lot of these contents; gives its index entry.
  Lot publish_lot(const std::vector<std::string>& contents) {
    // Contents are joined in the given order with nothing between them, so the offsets that the
    // planner computes from the index are the real positions in the published object.
    Lot l;
    std::string bytes;
    for (const auto& c : contents) {
      l.files.push_back(LotEntry{c.size(), blob_of(c).sha256});
      bytes += c;
    }
    l.blob = env.publish(bytes);
    // The checks on RequestKind::Lot depend on this mark, which sets the lot apart from the single
    // objects on the server.
    env.server().mark_lot(l.blob.sha256);
    return l;
  }
  static Group group_for(const std::string& content, std::string path) {
    const auto b = blob_of(content);
    return Group{b, {ReleaseFile{std::move(path), false, b}}};
  }
  Sink& sink() {
    // Built on first use and then reused, so that state_copy() after a download shows what that
    // same download recorded.
    if (!sink_) sink_ = std::make_unique<Sink>(env.dir() / ".avorane" / "telechargements", live, update::state::State{});
    return *sink_;
  }
  std::expected<std::vector<Group>, UpdateError> download(PlannedLot planned, LotOptions options = quick()) {
    // The total must hold the range's length before the download starts, because a lot that is
    // given up has its undelivered bytes taken off it. The length is read here, before planned is
    // moved away on the next line.
    live.with_record([&](update::Progress& p) { p.total = planned.end - planned.start; });
    return env.run(lots::download_lot(*updater, std::move(planned), env.bulk(), sink(), options));
  }
  std::uint64_t total() { return live.record().total; }
  std::vector<testkit::ServedRequest> lot_requests(const Lot& l) {
    return env.server().requests_for(DistributionServer::object_target(l.blob.sha256));
  }

  Env env;
  Live live{false};
  std::optional<update::Updater> updater;
  // Declared last and therefore destroyed first, before the live it was built with.
  std::unique_ptr<Sink> sink_;
};

TEST_F(LotDownloads, WritesAndRecordsEveryWantedContentFromOneRange) {
  const std::vector<std::string> c = {bytes_of(300, 1), bytes_of(5000, 2), bytes_of(1, 3), bytes_of(70'000, 4), bytes_of(10, 5)};
  const Lot l = publish_lot(c);
  // The wanted contents start at 300, 5,300 and 5,301, and the last ends at 75,301. That end is
  // exclusive whereas an HTTP range names its last byte, hence "bytes=300-75300" below. 5,000 + 1
  // + 70,000 gives the 75,001 bytes counted.
  auto p = lots::plan(LotIndex{1, {l}}, {group_for(c[1], "game/b"), group_for(c[2], "game/c"), group_for(c[3], "game/d/e")});
  ASSERT_EQ(p.lots.size(), 1u);
  const auto back = download(std::move(p.lots[0]));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(back->empty());
  EXPECT_EQ(read_file(env.dir() / "game/b"), c[1]);
  EXPECT_EQ(read_file(env.dir() / "game/c"), c[2]);
  EXPECT_EQ(read_file(env.dir() / "game/d/e"), c[3]);
  EXPECT_EQ(live.download_files().load(), 3u);
  EXPECT_EQ(live.download_bytes().load(), 75'001u);
  EXPECT_EQ(sink().state_copy().files.size(), 3u);
  const auto requests = lot_requests(l);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].range, "bytes=300-75300");
  EXPECT_EQ(requests[0].kind, RequestKind::Lot);
  EXPECT_FALSE(fs::exists(env.dir() / "game/a"));  // passed over, never written
}

TEST_F(LotDownloads, AWholeLotAnsweredWith200IsCutToTheRange) {
  const std::vector<std::string> c = {bytes_of(4000, 1), bytes_of(2000, 2), bytes_of(3000, 3)};
  const Lot l = publish_lot(c);
  // The server sends all 9,000 bytes from the lot's start, although the wanted content sits at
  // 4,000 to 5,999. The download has to skip the first 4,000 and stop after the next 2,000.
  env.server().script(DistributionServer::object_target(l.blob.sha256), {Fault::ignore_range()});
  auto p = lots::plan(LotIndex{1, {l}}, {group_for(c[1], "b")});
  ASSERT_TRUE(download(std::move(p.lots[0])));
  EXPECT_EQ(read_file(env.dir() / "b"), c[1]);
  EXPECT_EQ(live.download_bytes().load(), 2000u);  // bytes before the range are not counted
}

TEST_F(LotDownloads, A206ThatStartsElsewhereIsACut) {
  const std::vector<std::string> c = {bytes_of(4000, 1), bytes_of(2000, 2)};
  const Lot l = publish_lot(c);
  // The range wanted starts at 4,000 but the reply says 0, so its bytes must not be written as the
  // content. The fault is scripted for one reply only; the second request gets the right range,
  // which makes two requests.
  env.server().script(DistributionServer::object_target(l.blob.sha256), {Fault::wrong_start(0)});
  auto p = lots::plan(LotIndex{1, {l}}, {group_for(c[1], "b")});
  ASSERT_TRUE(download(std::move(p.lots[0])));
  EXPECT_EQ(read_file(env.dir() / "b"), c[1]);
  EXPECT_EQ(lot_requests(l).size(), 2u);
}

TEST_F(LotDownloads, ALotCutInItsThirdEntryResumesFromThatEntry) {
  std::vector<std::string> c;
  std::vector<Group> needed;
  for (int i = 0; i < 5; ++i) {
    c.push_back(bytes_of(1000, 10 + i));
    needed.push_back(group_for(c[i], "e" + std::to_string(i)));
  }
  const Lot l = publish_lot(c);
  // 2,500 bytes hold two whole entries and half of the third. A content is checked as a whole, so
  // the half is dropped and the next request starts at 2,000, the third entry's offset. Counting
  // those 500 bytes twice would give 5,500 instead of 5,000.
  env.server().script(DistributionServer::object_target(l.blob.sha256), {Fault::cut_after(2500)});
  auto p = lots::plan(LotIndex{1, {l}}, std::move(needed));
  ASSERT_TRUE(download(std::move(p.lots[0])));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(read_file(env.dir() / ("e" + std::to_string(i))), c[i]);
  const auto requests = lot_requests(l);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].range, "bytes=0-4999");
  EXPECT_EQ(requests[1].range, "bytes=2000-4999");
  EXPECT_EQ(live.download_bytes().load(), 5000u);  // the third's first 500 bytes given back
  EXPECT_EQ(live.download_files().load(), 5u);
}

TEST_F(LotDownloads, ALotCutTooOftenIsHandedBackAndFetchedAsSingleObjects) {
  update_test::LogCapture log("launcher_lib::update::lots");
  std::vector<std::string> c;
  std::vector<Group> needed;
  for (int i = 0; i < 4; ++i) {
    c.push_back(bytes_of(3000, 20 + i));
    // A handed-back content is requested under its own digest, so without these single objects the
    // fallback would have nothing to fetch.
    env.publish(c.back());  // also published as single objects
    needed.push_back(group_for(c[i], "g" + std::to_string(i)));
  }
  const Lot l = publish_lot(c);
  const std::string target = DistributionServer::object_target(l.blob.sha256);
  // The first entry arrives, then every reply is cut inside the second.
  env.server().script(target, {Fault::cut_after(4000)});
  env.server().always(target, Fault::cut_after(500));

  auto p = lots::plan(LotIndex{1, {l}}, std::move(needed));
  // Read before p is moved into download_planned. This test does not go through the fixture's
  // download(), so it sets the total itself.
  const std::uint64_t planned = p.lots[0].end - p.lots[0].start;
  live.with_record([&](update::Progress& pr) { pr.total = planned; });
  ASSERT_TRUE(env.run(lots::download_planned(*updater, std::move(p), env.bulk(), sink(), quick(), {})));

  // One cut with progress, then five without: the fifth gives the lot up.
  EXPECT_EQ(lot_requests(l).size(), 6u);
  // The whole capture is compared: one warning for the lot given up, and none for the separate
  // cuts. The French text is part of what is checked.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"warning|lot trop souvent coupé : fichiers un par un lot=" + l.blob.sha256});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(read_file(env.dir() / ("g" + std::to_string(i))), c[i]);
  EXPECT_EQ(env.server().requests().size(), 6u + 3u);  // the lot, then three single objects
  // The total lost the lot's 9,000 undelivered bytes and gained the three
  // handed-back contents' 9,000.
  EXPECT_EQ(total(), planned);
  EXPECT_EQ(live.download_files().load(), 4u);
  EXPECT_EQ(sink().state_copy().files.size(), 4u);
}

TEST_F(LotDownloads, AMissingLotIsHandedBackAtOnce) {
  update_test::LogCapture log("launcher_lib::update::lots");
  const std::vector<std::string> c = {bytes_of(100, 1), bytes_of(200, 2)};
  const Lot l = publish_lot(c);
  // Every request would get this 410, so the single request counted below shows that a missing lot
  // is not retried.
  env.server().always(DistributionServer::object_target(l.blob.sha256), Fault::with_status(410));
  auto p = lots::plan(LotIndex{1, {l}}, {group_for(c[0], "a"), group_for(c[1], "b")});
  const auto back = download(std::move(p.lots[0]));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (std::vector<Group>{group_for(c[0], "a"), group_for(c[1], "b")}));
  // The range's 300 bytes are taken off and nothing is added back here: download_lot only hands
  // the groups over, and the total grows again when download_planned fetches them singly.
  EXPECT_EQ(total(), 0u);
  EXPECT_EQ(lot_requests(l).size(), 1u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"warning|lot absent du site : fichiers un par un lot=" + l.blob.sha256});
}

TEST_F(LotDownloads, ADamagedContentIsHandedBackAloneAndTheRestIsWritten) {
  update_test::LogCapture log("launcher_lib::update::lots");
  const std::vector<std::string> c = {bytes_of(100, 1), bytes_of(200, 2), bytes_of(300, 3)};
  const Lot l = publish_lot(c);
  // Byte 150 lies in the second content, which covers 100 to 299. Each content is checked against
  // its own digest, and the index gives its size, so the third is still found and written after
  // the bad one.
  env.server().always(DistributionServer::object_target(l.blob.sha256), Fault::flip(150));
  auto p = lots::plan(LotIndex{1, {l}}, {group_for(c[0], "a"), group_for(c[1], "b"), group_for(c[2], "c")});
  const auto back = download(std::move(p.lots[0]));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::vector<Group>{group_for(c[1], "b")});
  EXPECT_EQ(read_file(env.dir() / "a"), c[0]);
  EXPECT_EQ(read_file(env.dir() / "c"), c[2]);
  EXPECT_FALSE(fs::exists(env.dir() / "b"));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"warning|contenu de lot corrompu : demandé seul lot=" + l.blob.sha256 +
                                                  " contenu=" + blob_of(c[1]).sha256});
}

TEST_F(LotDownloads, OnlyEmptyContentsNeedNoRequest) {
  const std::string empty;
  const Lot l = publish_lot({empty, bytes_of(10, 1)});
  // Only the empty content is wanted, so start equals end. An HTTP range cannot ask for zero
  // bytes, and the file can be made without asking the server.
  auto p = lots::plan(LotIndex{1, {l}}, {group_for(empty, "vide/a")});
  ASSERT_EQ(p.lots.size(), 1u);
  // A second path for the same content, marked executable. Both files must be created, this one
  // with mode 0755, and the file counter goes up by two because it counts paths and not contents.
  p.lots[0].entries[0].files.push_back(ReleaseFile{"vide/b", true, blob_of(empty)});
  ASSERT_TRUE(download(std::move(p.lots[0])));
  EXPECT_EQ(download_test::file_size_or_none(env.dir() / "vide/a"), 0u);
  EXPECT_EQ(download_test::mode_of(env.dir() / "vide/b"), 0755u);
  EXPECT_EQ(env.server().request_count(), 0u);
  EXPECT_EQ(live.download_files().load(), 2u);
}

TEST_F(LotDownloads, AWriteErrorEndsTheLotWithItsKind) {
  const std::vector<std::string> c = {bytes_of(100, 1), bytes_of(200, 2)};
  const Lot l = publish_lot(c);
  // A regular file stands where the folder "game" is needed, so creating game/b fails with
  // ENOTDIR. That comes back as an error and not as a handed-back group, since fetching the
  // content singly would meet the same obstacle.
  write_file(env.dir() / "game", "pas un dossier");
  auto p = lots::plan(LotIndex{1, {l}}, {group_for(c[0], "ok"), group_for(c[1], "game/b")});
  const auto got = download(std::move(p.lots[0]));
  ASSERT_FALSE(got);
  ASSERT_TRUE(got.error().is<UpdateError::Write>()) << got.error().text();
  EXPECT_EQ(got.error().as<UpdateError::Write>().error.os_error, ENOTDIR);
}

TEST_F(LotDownloads, NeverMoreThanFourLotsInFlight) {
  // The delay keeps replies open long enough for lots to overlap. Without it, each could finish
  // before the next began, and the check for more than one in flight would become a matter of
  // luck.
  env.server().set_delay(40ms);
  LotIndex index{1, {}};
  std::vector<Group> needed;
  for (int i = 0; i < 10; ++i) {
    const std::string a = bytes_of(50, 100 + i);
    const std::string b = bytes_of(60, 200 + i);
    index.lots.push_back(publish_lot({a, b}));
    needed.push_back(group_for(a, "l" + std::to_string(i) + "/a"));
    needed.push_back(group_for(b, "l" + std::to_string(i) + "/b"));
  }
  auto p = lots::plan(index, std::move(needed));
  ASSERT_EQ(p.lots.size(), 10u);
  const auto back = env.run(lots::download_lots(*updater, std::move(p.lots), env.bulk(), sink(), quick()));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->empty());
  // Ten lots are ready, so the limit of four is really put to the test; the next line rules out a
  // download that simply takes them one by one.
  EXPECT_LE(env.server().max_in_flight(RequestKind::Lot), 4u);
  EXPECT_GT(env.server().max_in_flight(RequestKind::Lot), 1u);
  EXPECT_EQ(live.download_files().load(), 20u);
}

TEST_F(LotDownloads, ACancelledLotPassReturnsOnlyOnceItsWritesHaveEnded) {
  LotIndex index{1, {}};
  std::vector<Group> needed;
  for (int i = 0; i < 3; ++i) {
    std::vector<std::string> c;
    for (int j = 0; j < 4; ++j) {
      c.push_back(bytes_of(20'000, 1000 + 10 * i + j));
      needed.push_back(group_for(c.back(), "c" + std::to_string(i) + "/" + std::to_string(j)));
    }
    index.lots.push_back(publish_lot(c));
    // Two entries and a half arrive, then nothing.
    env.server().script(DistributionServer::object_target(index.lots.back().blob.sha256), {Fault::stall(50'000)});
  }
  // The first entry's write is held; the pass is cancelled meanwhile.
  download_test::HeldWrite held(env.dir() / "c0/0", 1s);
  auto p = lots::plan(index, std::move(needed));
  auto options = quick();
  // The stalled replies must not be ended by the deadline, or the pass could move on to a retry
  // before it is cancelled. With an hour, cancellation is what stops it.
  options.frame_deadline = std::chrono::hours(1);
  const bool ended = env.run([&]() -> launcher_lib::runtime::Task<bool> {
    // The inner closure is a temporary and its coroutine reads the captures through it. It lives
    // until the end of this full expression, which includes the co_await; storing the task and
    // awaiting it later would leave it with a dead closure.
    co_return co_await download_test::cancelled_once_held(held, [&]() -> launcher_lib::runtime::Task<void> {
      (void)co_await lots::download_lots(*updater, p.lots, env.bulk(), sink(), options);
    }());
  });
  // False means that the pass was cancelled and did not reach its own end.
  EXPECT_FALSE(ended);
  EXPECT_TRUE(held.released());                              // the write had to end first
  EXPECT_FALSE(sink().state_copy().files.contains("c0/0"));  // ended, not recorded
}

TEST_F(LotDownloads, LotsAndSingleObjectsRunTogether) {
  const std::vector<std::string> c = {bytes_of(100, 1), bytes_of(200, 2)};
  const Lot l = publish_lot(c);
  const std::string alone = bytes_of(300, 3);
  env.publish(alone);
  auto p = lots::plan(LotIndex{1, {l}}, {group_for(c[0], "a"), group_for(alone, "s"), group_for(c[1], "b")});
  // The content "alone" is in no lot, so it takes the single path while the other two share one
  // range. The file counter of 3 below adds up both paths.
  ASSERT_EQ(p.single.size(), 1u);
  ASSERT_TRUE(env.run(lots::download_planned(*updater, std::move(p), env.bulk(), sink(), quick(), {})));
  EXPECT_EQ(read_file(env.dir() / "a"), c[0]);
  EXPECT_EQ(read_file(env.dir() / "b"), c[1]);
  EXPECT_EQ(read_file(env.dir() / "s"), alone);
  EXPECT_EQ(live.download_files().load(), 3u);
}

TEST(LotIndexReader, ReadsChecksOrGivesTheText) {
  launcher_lib::testing::TempDir dir("avorane-lots");
  const auto absent = update::read_lot_index_blocking(dir / "absent.part");
  // The error is plain text. A file that cannot be read carries the system's message, and one that
  // is not valid JSON gets the French prefix checked further down.
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().find("os error"), std::string::npos) << absent.error();

  write_file(dir / "bad.part", "pas du JSON");
  const auto bad = update::read_lot_index_blocking(dir / "bad.part");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("index des lots illisible : ")) << bad.error();

  // An index without lots is valid, not an error; planning with it sends every content down the
  // single path.
  write_file(dir / "good.part", R"({"format":1,"lots":[]})");
  const auto good = update::read_lot_index_blocking(dir / "good.part");
  ASSERT_TRUE(good) << good.error();
  EXPECT_TRUE(good->lots.empty());
}

}  // namespace
