/*
 * Checks the journal that marks a period of file writes, a small JSON file holding two nanosecond
 * times, depuis and derniere. The tests run its whole cycle in a temporary folder: begin opens or
 * extends a period, redate moves derniere, check turns the marker, the wall clock and the uptime
 * into a verdict, and the clear functions remove the file. A fixture supplies the folder, clocks
 * set by hand and a log capture, so expected times can be exact. The last tests join the journal
 * to the saved State, where an interrupted verdict gives the time from which file records are
 * forgotten.
 */
#include "update/installation/writes.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "preamble.hpp"
#include "runtime/runtime.hpp"
#include "testing/temp_dir.hpp"
#include "update_test_support.hpp"

namespace {

using namespace update_test::preamble;
namespace writes = launcher_lib::update::writes;
using launcher_lib::update::state::Installed;
using launcher_lib::update::state::State;
using writes::Journal;
using writes::Marker;
using writes::Verdict;

using WallTime = std::chrono::system_clock::time_point;
using Ns = std::chrono::nanoseconds;

constexpr std::uint64_t kSecond = 1'000'000'000;
// 2024-05-01 12:00:00 UTC.
constexpr std::uint64_t kNoon = 1714564800ULL * kSecond;

// The system clock may tick more coarsely than a nanosecond, so the conversion needs an explicit
// cast, which drops any remainder.
WallTime at(std::uint64_t nanos) { return WallTime(std::chrono::duration_cast<WallTime::duration>(Ns(nanos))); }

// The clocks of one test: a wall clock and an uptime set by hand, and the
// number of times the uptime was asked for.
struct FakeClocks {
  struct Shared {
    WallTime wall{};
    // Empty means that the uptime is unknown, which is also how each test starts.
    std::optional<Ns> uptime;
    int uptime_asked = 0;
  };
  // Shared with the lambdas made by clocks(), so a Clocks value already handed out sees later
  // changes.
  std::shared_ptr<Shared> s = std::make_shared<Shared>();

  // Leaves the settle time at its default; a test that needs another one sets it on the returned
  // value.
  writes::Clocks clocks() const {
    writes::Clocks c;
    c.wall = [s = s] { return s->wall; };
    c.uptime = [s = s] {
      ++s->uptime_asked;
      return s->uptime;
    };
    return c;
  }
  void wall(std::uint64_t nanos) const { s->wall = at(nanos); }
  // The computer started at `boot` (ns since the epoch), the wall clock reads `now`.
  void booted_at(std::uint64_t boot, std::uint64_t now) const {
    wall(now);
    // Needs now >= boot, since the unsigned subtraction would wrap. With a start at 13:00 and a
    // wall clock at 13:01:40, the uptime is 100 s.
    s->uptime = Ns(now - boot);
  }
};

// GoogleTest builds a new fixture for each test, so no journal, clock setting or log line passes
// from one test to the next.
class Journals : public ::testing::Test {
protected:
  fs::path journal() const { return tmp / ".avorane" / "ecritures.json"; }
  // Plants the text directly instead of going through begin, which allows broken JSON and chosen
  // dates. The folder is created first because begin may not have run yet.
  void put(std::string_view text) const {
    fs::create_directories(tmp / ".avorane");
    write_file(journal(), text);
  }
  Marker marker_on_disk() const {
    const Journal j = writes::read(tmp.path());
    // An ASSERT cannot be used here: it returns without a value, and this method returns a marker.
    EXPECT_EQ(j.kind, Journal::Kind::Present);
    return j.marker;
  }
  TempDir tmp{"avorane-writes"};
  FakeClocks fake;
  update_test::LogCapture log{"launcher_lib::update::writes"};
};

TEST(JournalText, WrittenCompactAndReadStrictly) {
  // The largest unsigned 64-bit value must survive intact; one more, 18446744073709551616, is
  // refused below instead of wrapping to 0.
  EXPECT_EQ(writes::to_json(Marker{1, 18446744073709551615ULL}), R"({"depuis":1,"derniere":18446744073709551615})");
  struct Case {
    std::string text;
    std::optional<Marker> marker;
  };
  // Key order, white space, unknown keys and the two-element array form are accepted. A missing or
  // repeated key, a sign, a fraction, a string, an overflow or trailing text makes the whole
  // journal unreadable, never half read.
  const Case cases[] = {
      {R"({"depuis":1,"derniere":2})", Marker{1, 2}},
      {" {\n\"derniere\" : 2 ,\t\"depuis\":1 } \r\n", Marker{1, 2}},
      {R"({"depuis":1,"autre":"x","derniere":2})", Marker{1, 2}},
      {"[1,2]", Marker{1, 2}},
      {R"({"depuis":1})", std::nullopt},
      {R"({"derniere":2})", std::nullopt},
      {R"({"depuis":1,"depuis":1,"derniere":2})", std::nullopt},
      {R"({"depuis":-1,"derniere":2})", std::nullopt},
      {R"({"depuis":1.0,"derniere":2})", std::nullopt},
      {R"({"depuis":"1","derniere":2})", std::nullopt},
      {R"({"depuis":1,"derniere":18446744073709551616})", std::nullopt},
      {R"({"depuis":1,"derniere":2} 3)", std::nullopt},
      {"[1]", std::nullopt},
      {"[1,2,3]", std::nullopt},
      {"pas du JSON", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(writes::parse(c.text), c.marker) << c.text;
}

TEST_F(Journals, ReadTellsAbsentFromUnreadable) {
  // The distinction matters to begin: with no journal the period starts one second back, with an
  // unreadable one it starts at 0.
  EXPECT_EQ(writes::read(tmp.path()), Journal::absent());
  put("pas du JSON");
  EXPECT_EQ(writes::read(tmp.path()), Journal::unreadable());
  fs::remove(journal());
  fs::create_directories(journal());  // a folder in its place
  EXPECT_EQ(writes::read(tmp.path()), Journal::unreadable());
  fs::remove(journal());
  put(R"({"depuis":5,"derniere":6})");
  EXPECT_EQ(writes::read(tmp.path()), Journal::present(Marker{5, 6}));
}

TEST_F(Journals, BeginOpensAPeriodOneSecondBackAndLaterBeginsKeepIt) {
  fake.wall(kNoon + kSecond / 2);  // 12:00:00.5
  const auto first = writes::begin(tmp.path(), fake.clocks());
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, (Marker{kNoon - kSecond / 2, kNoon + kSecond / 2}));  // 11:59:59.5
  EXPECT_EQ(read_file(journal()), R"({"depuis":1714564799500000000,"derniere":1714564800500000000})");
  EXPECT_FALSE(fs::exists(tmp / ".avorane" / "ecritures.tmp"));

  // Only derniere moves. If depuis moved too, files written during the first 30 seconds would fall
  // outside the period.
  fake.wall(kNoon + 30 * kSecond);
  const auto second = writes::begin(tmp.path(), fake.clocks());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (Marker{kNoon - kSecond / 2, kNoon + 30 * kSecond}));
  EXPECT_EQ(marker_on_disk(), *second);

  // A journal dated after now (the clock was put back): depuis becomes now.
  put(R"({"depuis":1714564900000000000,"derniere":1714564900000000000})");
  // The planted depuis is 100 s after noon and the clock reads 30 s after noon, so the earlier of
  // the two wins, without the one-second margin of a new period.
  EXPECT_EQ(*writes::begin(tmp.path(), fake.clocks()), (Marker{kNoon + 30 * kSecond, kNoon + 30 * kSecond}));
}

TEST_F(Journals, BeginAfterAnUnreadableJournalStartsAtZero) {
  put("{\"depuis\":");
  fake.wall(kNoon);
  // The true start is lost, so 0 is used: it comes before every possible file time and no write
  // can be missed.
  EXPECT_EQ(*writes::begin(tmp.path(), fake.clocks()), (Marker{0, kNoon}));
  EXPECT_EQ(marker_on_disk(), (Marker{0, kNoon}));
}

TEST_F(Journals, BeginNearTheEpochDoesNotGoBelowZero) {
  fake.wall(kSecond / 2);
  // Half a second minus one second would wrap to a huge unsigned value; depuis stops at 0.
  EXPECT_EQ(*writes::begin(tmp.path(), fake.clocks()), (Marker{0, kSecond / 2}));
  // Without this removal the next begin would extend the existing period instead of opening one.
  fs::remove(journal());
  fake.s->wall = WallTime(-5s);  // a clock before the epoch reads as 0
  EXPECT_EQ(*writes::begin(tmp.path(), fake.clocks()), (Marker{0, 0}));
}

TEST_F(Journals, TheJournalIsCreatedWithMode0666LessTheMask) {
  // The mask belongs to the whole process, so it is restored before the assertions, which can
  // leave the test early. 0666 without 022 gives 0644.
  const mode_t old = ::umask(022);
  const auto begun = writes::begin(tmp.path());
  ::umask(old);
  ASSERT_TRUE(begun);
  struct stat st {};
  ASSERT_EQ(::stat(journal().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(Journals, RedatingKeepsDepuisOrStartsAtZero) {
  fake.wall(kNoon);
  // Unlike begin, redate cannot assume that writes start now, so without a journal the period
  // reaches back to 0.
  EXPECT_EQ(*writes::redate(tmp.path(), fake.clocks()), (Marker{0, kNoon}));  // no journal
  EXPECT_EQ(marker_on_disk(), (Marker{0, kNoon}));

  put(R"({"depuis":7,"derniere":8})");
  fake.wall(kNoon + kSecond);
  EXPECT_EQ(*launcher_lib::update::redate_journal_blocking(tmp.path(), fake.clocks()), (Marker{7, kNoon + kSecond}));
  EXPECT_EQ(marker_on_disk(), (Marker{7, kNoon + kSecond}));
}

TEST_F(Journals, NoJournalIsAbsentWithoutAskingTheUptime) {
  EXPECT_EQ(writes::check(tmp.path(), fake.clocks()), Verdict::absent());
  // The verdict is settled by the missing file alone, before any clock matters.
  EXPECT_EQ(fake.s->uptime_asked, 0);
  put("[");
  // The uptime is unknown here, yet the verdict is unreadable and not interrupted: the content is
  // judged first.
  EXPECT_EQ(writes::check(tmp.path(), fake.clocks()), Verdict::unreadable());
}

TEST_F(Journals, VerdictsAtTheirBoundaries) {
  const std::uint64_t boot = kNoon;  // the computer started at noon
  const std::uint64_t depuis = 1234;
  struct Case {
    const char* what;
    std::uint64_t derniere;
    std::uint64_t now;
    Verdict verdict;
  };
  // The start of the computer is tested first: derniere up to 5 s after it, inclusive, means
  // interrupted, however old the write is. Otherwise an age of 600 s or more is stale and a
  // smaller one recent. For example, derniere at 100 s and now at 700 s give exactly 600 s, so
  // stale. A derniere later than now counts as recent; a plain unsigned difference would wrap and
  // look very old.
  const Case cases[] = {
      {"last write before the start", boot - kSecond, boot + 3600 * kSecond, Verdict::interrupted(depuis)},
      {"4 s after the start", boot + 4 * kSecond, boot + 10 * kSecond, Verdict::interrupted(depuis)},
      {"exactly 5 s after the start", boot + 5 * kSecond, boot + 10 * kSecond, Verdict::interrupted(depuis)},
      {"5 s and 1 ns after the start", boot + 5 * kSecond + 1, boot + 10 * kSecond, Verdict::recent()},
      {"6 s after the start", boot + 6 * kSecond, boot + 10 * kSecond, Verdict::recent()},
      {"6 s after, 600 s ago", boot + 6 * kSecond, boot + 606 * kSecond, Verdict::stale()},
      {"600 s ago exactly", boot + 100 * kSecond, boot + 700 * kSecond, Verdict::stale()},
      {"600 s minus 1 ns ago", boot + 100 * kSecond, boot + 700 * kSecond - 1, Verdict::recent()},
      {"600 s plus 1 ns ago", boot + 100 * kSecond, boot + 700 * kSecond + 1, Verdict::stale()},
      {"a day ago", boot + 100 * kSecond, boot + 86400 * kSecond, Verdict::stale()},
      {"the clock is behind the last write", boot + 100 * kSecond, boot + 50 * kSecond, Verdict::recent()},
  };
  for (const Case& c : cases) {
    put(writes::to_json(Marker{depuis, c.derniere}));
    fake.booted_at(boot, c.now);
    EXPECT_EQ(writes::check(tmp.path(), fake.clocks()), c.verdict) << c.what;
  }
}

TEST_F(Journals, WithoutABootTimeEveryJournalIsInterrupted) {
  put(writes::to_json(Marker{77, kNoon}));
  fake.wall(kNoon + kSecond);
  fake.s->uptime.reset();
  // The last write is only 1 s old, but nothing shows that it belongs to the current run, so the
  // cautious verdict wins.
  EXPECT_EQ(writes::check(tmp.path(), fake.clocks()), Verdict::interrupted(77));
}

TEST_F(Journals, ABootBeforeTheEpochCountsAsZero) {
  // An uptime longer than the time since the epoch: the threshold is 5 s.
  fake.wall(100 * kSecond);
  // The start would be 100 s - 200 s, below zero, and is held at 0. A derniere of 5 s is then on
  // the threshold, and 1 ns more is past it.
  fake.s->uptime = Ns(200 * kSecond);
  put(writes::to_json(Marker{1, 5 * kSecond}));
  EXPECT_EQ(writes::check(tmp.path(), fake.clocks()), Verdict::interrupted(1));
  put(writes::to_json(Marker{1, 5 * kSecond + 1}));
  EXPECT_EQ(writes::check(tmp.path(), fake.clocks()), Verdict::recent());
  // A wall clock before the epoch: Recent once in the current run.
  fake.s->wall = WallTime(-10s);
  // The journal of 5 s and 1 ns is still on disk. The start counts as 0, so the write is past the
  // threshold, and the clock is behind it.
  fake.s->uptime = Ns(1s);
  EXPECT_EQ(writes::check(tmp.path(), fake.clocks()), Verdict::recent());
}

TEST_F(Journals, TheSettleTimeIsAParameter) {
  writes::Clocks clocks = fake.clocks();
  // Replaces the 600 s limit: a write at 98 s seen at 100 s is exactly 2 s old and already stale,
  // while 1 ns less is recent.
  clocks.settle = 2s;
  fake.booted_at(kNoon, kNoon + 100 * kSecond);
  put(writes::to_json(Marker{1, kNoon + 98 * kSecond}));
  EXPECT_EQ(writes::check(tmp.path(), clocks), Verdict::stale());
  put(writes::to_json(Marker{1, kNoon + 98 * kSecond + 1}));
  EXPECT_EQ(writes::check(tmp.path(), clocks), Verdict::recent());
}

TEST_F(Journals, TheSystemsOwnBootTimeSeesAFreshWriteAsRecent) {
  // No injected uptime: the machine's. A period opened now belongs to this run.
  const auto begun = writes::begin(tmp.path());
  ASSERT_TRUE(begun);
  // Holds only on a machine that has been up for more than 5 s, as the threshold lies that long
  // after its start.
  EXPECT_EQ(writes::check(tmp.path()), Verdict::recent());
  // A last write at the epoch came before this start.
  put(writes::to_json(Marker{3, 4}));
  EXPECT_EQ(writes::check(tmp.path()), Verdict::interrupted(3));
}

TEST_F(Journals, ClearRemovesTheJournalAndLogsOnlyRealFailures) {
  writes::clear(tmp.path());  // nothing there
  put(R"({"depuis":1,"derniere":2})");
  launcher_lib::update::clear_journal_blocking(tmp.path());
  EXPECT_FALSE(fs::exists(journal()));
  // Neither removing a missing journal nor a successful removal may log anything; this also makes
  // the count of one below meaningful.
  EXPECT_TRUE(log.lines().empty());

  // The inner folder matters: an empty folder could still be removed by some calls, a filled one
  // cannot.
  fs::create_directories(journal() / "x");  // cannot be unlinked
  writes::clear(tmp.path());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("warning|marque des écritures non retirée error=")) << lines[0];
}

TEST_F(Journals, ClearIfUnchangedLeavesANewerMarker) {
  // Both fields must match before the file is removed. A difference in either one, or text that
  // cannot be read, may belong to another period, whose mark must survive.
  const Marker mine{10, 20};
  put(writes::to_json(Marker{10, 21}));
  writes::clear_if_unchanged_blocking(tmp.path(), mine);
  EXPECT_TRUE(fs::exists(journal()));
  put(writes::to_json(Marker{9, 20}));
  writes::clear_if_unchanged_blocking(tmp.path(), mine);
  EXPECT_TRUE(fs::exists(journal()));
  put("illisible");
  writes::clear_if_unchanged_blocking(tmp.path(), mine);
  EXPECT_TRUE(fs::exists(journal()));
  put(writes::to_json(mine));
  writes::clear_if_unchanged_blocking(tmp.path(), mine);
  EXPECT_FALSE(fs::exists(journal()));
  writes::clear_if_unchanged_blocking(tmp.path(), mine);  // absent: nothing
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(Journals, ClearLaterRemovesOnlyAnUnchangedJournalAfterTheDelay) {
  launcher_lib::runtime::Runtime rt(launcher_lib::runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  put(writes::to_json(Marker{1, 2}));
  // block_on returns once the delayed task has finished, so the file can be checked at once.
  rt.block_on(writes::clear_later(tmp.path(), Marker{1, 2}, 1ms));
  EXPECT_FALSE(fs::exists(journal()));

  put(writes::to_json(Marker{1, 3}));  // re-dated meanwhile
  rt.block_on(writes::clear_later(tmp.path(), Marker{1, 2}, 1ms));
  EXPECT_TRUE(fs::exists(journal()));
}

TEST_F(Journals, SaveAndRedateOrClearStopAtAFailedSave) {
  State s;
  s.files["a"] = Installed{1, std::string(64, 'a'), 5};
  put(R"({"depuis":1,"derniere":2})");
  fake.wall(kNoon);

  // The state is saved first, then the journal is re-dated: depuis stays 1 and derniere becomes
  // noon.
  ASSERT_TRUE(launcher_lib::update::save_state_and_redate_blocking(tmp.path(), s, fake.clocks()));
  EXPECT_EQ(State::load(tmp.path()).files, s.files);
  EXPECT_EQ(marker_on_disk(), (Marker{1, kNoon}));

  ASSERT_TRUE(launcher_lib::update::save_state_and_clear_blocking(tmp.path(), s));
  EXPECT_FALSE(fs::exists(journal()));

  // The state cannot be saved: the journal is neither re-dated nor removed.
  put(R"({"depuis":1,"derniere":2})");
  // A filled folder in the place of the temporary file makes the save fail.
  fs::create_directories(tmp / ".avorane" / "etat.tmp" / "x");
  EXPECT_FALSE(launcher_lib::update::save_state_and_redate_blocking(tmp.path(), s, fake.clocks()));
  EXPECT_EQ(marker_on_disk(), (Marker{1, 2}));
  // Removing the journal here would lose the only sign that files changed after the last saved
  // state.
  EXPECT_FALSE(launcher_lib::update::save_state_and_clear_blocking(tmp.path(), s));
  EXPECT_EQ(marker_on_disk(), (Marker{1, 2}));
}

// The whole story: a write period opened, files written and recorded, the
// computer stopped; the next run forgets exactly the records of the period.
TEST_F(Journals, AnInterruptedPeriodForgetsExactlyTheRecordsWrittenSinceItBegan) {
  const fs::path game = tmp / "game";
  fs::create_directories(game);
  State s;
  const distribution::Blob blob{3, std::string(64, 'c')};
  // The modification time is set before the metadata is read, so the record carries the chosen
  // time. It is split into whole seconds and a remainder: 11:59:59.5 becomes 1714564799 s and
  // 500000000 ns.
  auto install = [&](const std::string& name, std::uint64_t mtime) {
    write_file(game / name, "abc");
    update_test::set_mtime(game / name, static_cast<std::int64_t>(mtime / kSecond), static_cast<long>(mtime % kSecond));
    s.record("game/" + name, blob, *launcher_lib::update::file_metadata(game / name));
  };

  // Files of an earlier update, then a period opened at 12:00:00.5.
  install("old", kNoon - 3600 * kSecond);
  install("edge-before", kNoon - kSecond / 2 - 1);  // 1 ns before depuis
  fake.wall(kNoon + kSecond / 2);
  const auto begun = launcher_lib::update::begin_writes_blocking(tmp.path(), fake.clocks());
  ASSERT_TRUE(begun);
  ASSERT_EQ(begun->depuis, kNoon - kSecond / 2);
  install("edge-at", kNoon - kSecond / 2);  // exactly depuis
  install("new1", kNoon + kSecond);
  install("new2", kNoon + 9 * kSecond);
  fake.wall(kNoon + 10 * kSecond);
  ASSERT_TRUE(launcher_lib::update::save_state_and_redate_blocking(tmp.path(), s, fake.clocks()));

  // The computer restarted at 13:00; the next update loads the state.
  fake.booted_at(kNoon + 3600 * kSecond, kNoon + 3700 * kSecond);
  // The threshold is 13:00:05 and derniere is 12:00:10, hence interrupted. Loading only reports
  // this; the records stay until forget_written_since is called.
  auto loaded = launcher_lib::update::load_state_blocking(tmp.path(), fake.clocks());
  EXPECT_EQ(loaded.state.files, s.files);
  ASSERT_EQ(loaded.verdict, Verdict::interrupted(kNoon - kSecond / 2));
  const auto removed = launcher_lib::update::forget_written_since(loaded.state, loaded.verdict.depuis);
  // The limit is inclusive: a file dated exactly depuis is forgotten, one dated 1 ns earlier is
  // kept.
  EXPECT_EQ(removed, (std::unordered_set<std::string>{"game/edge-at", "game/new1", "game/new2"}));
  std::vector<std::string> kept;
  for (const auto& [path, record] : loaded.state.files) kept.push_back(path);
  // This comparison relies on files being iterated in path order.
  EXPECT_EQ(kept, (std::vector<std::string>{"game/edge-before", "game/old"}));

  // Without the restart the same journal is recent, then stale: nothing forgotten.
  fake.booted_at(kNoon - 3600 * kSecond, kNoon + 20 * kSecond);
  EXPECT_EQ(launcher_lib::update::load_state_blocking(tmp.path(), fake.clocks()).verdict, Verdict::recent());
  // At 12:10:10 the write is exactly 600 s old. The uptime stays at 3620 s, which moves the
  // computed start to 11:09:50, still well before derniere.
  fake.wall(kNoon + 610 * kSecond);
  EXPECT_EQ(launcher_lib::update::load_state_blocking(tmp.path(), fake.clocks()).verdict, Verdict::stale());
}

TEST_F(Journals, AnUnreadableJournalForgetsEveryRecord) {
  State s;
  s.files["a"] = Installed{1, std::string(64, 'a'), 1};
  s.files["b"] = Installed{1, std::string(64, 'a'), kNoon};
  ASSERT_TRUE(s.save(tmp.path()));
  put("{\"depuis\":1,");
  auto loaded = launcher_lib::update::load_state_blocking(tmp.path(), fake.clocks());
  ASSERT_EQ(loaded.verdict, Verdict::unreadable());
  // An empty limit means no lower bound, so both records go, and their files will no longer count
  // as installed.
  EXPECT_EQ(launcher_lib::update::forget_written_since(loaded.state, std::nullopt).size(), 2u);
  EXPECT_TRUE(loaded.state.files.empty());
}

}  // namespace
