/*
 * Checks how the scan decides which release files must be fetched again, and what it writes into
 * the state while doing so. A file whose size and modification time match its record is taken
 * unread; otherwise a file of the right size is read and hashed, and recorded if good. Most
 * single-file situations sit in one table run by a parameterised test. The rest covers many files
 * at once, unreadable files, the wrapper that reports through live progress, and the forecast of
 * bytes to read.
 */
#include "update/installation/scan.hpp"

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"
#include "tree_support.hpp"
#include "update/update_log.hpp"
#include "update_test_support.hpp"

namespace launcher_lib::update {
namespace {

using distribution::ReleaseFile;

constexpr std::string_view kPath = "game/data/a.bin";
constexpr std::string_view kGood = "hello world!";
constexpr std::string_view kOther = "HELLO WORLD?";  // same size, other bytes
constexpr std::int64_t kSec = 1'700'000'000;
constexpr long kNsec = 123'456'789;
// The seconds times 10^9 plus the nanoseconds above: records hold the time as one count of
// nanoseconds since the epoch, so the three constants must change together.
constexpr std::uint64_t kNanos = 1'700'000'000'123'456'789;

struct Scanned {
  std::vector<ReleaseFile> needed;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};

// Counters are new for each call, so the totals are those of one scan. The state is changed in
// place and carries over to the next call.
Scanned run_scan(const std::filesystem::path& dir, const std::vector<ReleaseFile>& files, state::State& state, bool full) {
  auto counters = std::make_shared<ScanCounters>();
  Scanned out;
  out.needed = scan::needed(dir, files, state, full, counters);
  out.bytes = counters->bytes.load();
  out.files = counters->files.load();
  return out;
}

// What the state holds for the file after the scan.
enum class Record { None, Current, Unchanged };

struct Case {
  const char* name;
  // Prepares the installation folder (and the state) for the release file kPath = kGood.
  std::function<void(const std::filesystem::path& dir, state::State& state)> setup;
  bool full;
  bool needed;
  // Either 0, when the size, the kind of file or the record settles the matter, or 12, the size of
  // kGood, when its content has to be read.
  std::uint64_t bytes;  // bytes counted as read
  Record record;
};

// The time is set after the bytes are written, since writing would move it.
void good_file(const std::filesystem::path& dir) { tree::set_mtime(tree::put(dir, kPath, kGood), kSec, kNsec); }

void good_recorded(const std::filesystem::path& dir, state::State& state) {
  good_file(dir);
  // The record takes its time from the file on disk, so it matches exactly and the next quick scan
  // can take the file unread.
  state.record(std::string(kPath), tree::blob(kGood), tree::metadata(dir / kPath));
}

// The file is recorded, then its bytes change behind the launcher's back with
// its size and time kept: only a reading can tell.
void changed_behind(const std::filesystem::path& dir, state::State& state) {
  // The record has to be made first, from the good bytes. Rewriting the file would then show in
  // its time, so the same time is set again below.
  good_recorded(dir, state);
  tree::set_mtime(tree::put(dir, kPath, kOther), kSec, kNsec);
}

// Each row gives the setup, whether the check is full, whether the file is needed, the bytes
// counted and the expected record. Pairs of rows share a setup and differ only in the full flag,
// which shows that the flag alone decides whether a vouched file is read.
const Case kCases[] = {
    {"missing", [](auto&, auto&) {}, false, true, 0, Record::None},
    {"good_unrecorded_is_read_and_recorded", [](auto& dir, auto&) { good_file(dir); }, false, false, 12, Record::Current},
    {"wrong_bytes_right_size_is_read_and_needed", [](auto& dir, auto&) { tree::put(dir, kPath, kOther); }, false, true, 12,
     Record::None},
    {"one_byte_too_long_is_not_read", [](auto& dir, auto&) { tree::put(dir, kPath, std::string(kGood) + "x"); }, false, true, 0,
     Record::None},
    {"one_byte_too_short_is_not_read", [](auto& dir, auto&) { tree::put(dir, kPath, kGood.substr(1)); }, false, true, 0,
     Record::None},
    {"folder_in_its_place", [](auto& dir, auto&) { std::filesystem::create_directories(dir / kPath); }, false, true, 0,
     Record::None},
    {"fifo_in_its_place_is_never_opened", [](auto& dir, auto&) { tree::make_fifo(dir / kPath); }, false, true, 0, Record::None},
    {"symlink_to_a_good_file_is_followed",
     [](auto& dir, auto&) {
       // The good file lies under another folder with the usual time, and the link stands where
       // the release file should be. The expected time is the target's, not the link's own.
       good_file(dir / "elsewhere");
       std::filesystem::create_directories((dir / kPath).parent_path());
       std::filesystem::create_symlink(dir / "elsewhere" / kPath, dir / kPath);
     },
     false, false, 12, Record::Current},
    {"vouched_file_is_not_read", good_recorded, false, false, 0, Record::Unchanged},
    {"vouched_file_changed_behind_is_accepted_unread", changed_behind, false, false, 0, Record::Unchanged},
    {"full_reads_a_vouched_file", good_recorded, true, false, 12, Record::Current},
    {"full_catches_a_file_changed_behind", changed_behind, true, true, 12, Record::Unchanged},
    {"time_one_nanosecond_off_is_read_again",
     [](auto& dir, auto& state) {
       // One nanosecond less is enough for the record not to vouch: the 12 bytes are read, found
       // good, and the record gets the true time back.
       good_recorded(dir, state);
       state.files.at(std::string(kPath)).modified -= 1;
     },
     false, false, 12, Record::Current},
    {"record_of_another_content_is_read_again",
     [](auto& dir, auto& state) {
       good_file(dir);
       // Size and time agree with the disk, but the recorded hash is that of other bytes. The
       // record must also match the release's hash, or a file from an older release of equal size
       // would pass.
       state.record(std::string(kPath), tree::blob(kOther), tree::metadata(dir / kPath));
     },
     false, false, 12, Record::Current},
};

// GoogleTest finds this by its name and uses it to print a parameter; otherwise a failure would
// show the raw bytes of the structure.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ScanCase : public ::testing::TestWithParam<Case> {};

TEST_P(ScanCase, OneFile) {
  const Case& c = GetParam();
  testing::TempDir dir;
  state::State state;
  c.setup(dir.path(), state);
  // Copied after the setup and before the scan, so that a difference can only come from the scan.
  const state::State before = state;
  const std::vector<ReleaseFile> files{tree::file(std::string(kPath), kGood)};

  const Scanned got = run_scan(dir.path(), files, state, c.full);

  EXPECT_EQ(got.needed, c.needed ? files : std::vector<ReleaseFile>{});
  EXPECT_EQ(got.bytes, c.bytes);
  // A file counts as handled even when it is missing or unreadable, so the file count can reach
  // its total.
  EXPECT_EQ(got.files, 1u);
  const auto found = state.files.find(kPath);
  switch (c.record) {
    case Record::None: EXPECT_EQ(found, state.files.end()); break;
    // The whole state is compared. In the full check of a file changed behind, the file is needed
    // but its old record stays as it was.
    case Record::Unchanged: EXPECT_EQ(state, before); break;
    case Record::Current:
      // A fatal check, because the next line reads through the iterator.
      ASSERT_NE(found, state.files.end());
      EXPECT_EQ(found->second, (state::Installed{12, tree::sha256(kGood), kNanos}));
      EXPECT_EQ(state.files.size(), 1u);
      break;
  }
}

// The row names become test names, where GoogleTest accepts only letters, digits and underscores,
// and each must be unique.
INSTANTIATE_TEST_SUITE_P(Scan, ScanCase, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Scan, EmptyListChangesNothing) {
  testing::TempDir dir;
  state::State state;
  state.record("x", tree::blob("x"), Metadata{});
  const state::State before = state;
  // Even a full scan leaves a record alone when its path is not in the list: forgetting files is
  // not the scan's work.
  const Scanned got = run_scan(dir.path(), {}, state, true);
  EXPECT_TRUE(got.needed.empty());
  EXPECT_EQ(got.bytes, 0u);
  EXPECT_EQ(got.files, 0u);
  EXPECT_EQ(state, before);
}

TEST(Scan, TimeBeforeTheEpochIsRecordedAsZeroAndNeverVouchedFor) {
  testing::TempDir dir;
  tree::set_mtime(tree::put(dir.path(), kPath, kGood), -5, 0);
  const std::vector<ReleaseFile> files{tree::file(std::string(kPath), kGood)};
  state::State state;

  // The content is good, so the file is not needed; only its time cannot be stored in an unsigned
  // count.
  EXPECT_TRUE(run_scan(dir.path(), files, state, false).needed.empty());
  EXPECT_EQ(state.files.at(std::string(kPath)).modified, 0u);
  // The next scan reads it again, since a time of 0 proves nothing.
  EXPECT_EQ(run_scan(dir.path(), files, state, false).bytes, 12u);
}

TEST(Scan, ManyFilesKeepListOrderWhateverTheWorkersDo) {
  testing::TempDir dir;
  std::vector<ReleaseFile> files;
  std::vector<ReleaseFile> expected;
  std::uint64_t good_bytes = 0;
  std::uint64_t wrong_bytes = 0;
  // 300 folders, more than the scan opens at once, a third of them never
  // made (all their files missing), and a few files at the top.
  for (int i = 0; i < 600; ++i) {
    // Sizes out of order, so the biggest-first dealing differs from list order.
    const std::string bytes(static_cast<std::size_t>((i * 7919) % 3001 + 1), static_cast<char>('a' + i % 26));
    // Seven files, the multiples of 97, go to the top. Files i and i + 300 share a folder and, 300
    // being a multiple of 3, the same fate below: 1 and 301 are both missing, so "game/1" is never
    // made.
    const std::string path =
        i % 97 == 0 ? "top" + std::to_string(i) + ".bin" : "game/" + std::to_string(i % 300) + "/f" + std::to_string(i) + ".bin";
    files.push_back(tree::file(path, bytes));
    switch (i % 3) {
      case 0:
        tree::put(dir.path(), path, bytes);  // good: read and recorded
        good_bytes += bytes.size();
        break;
      case 1:
        expected.push_back(files.back());  // missing
        break;
      case 2: {
        std::string wrong = bytes;
        // The content is a repeated letter from "a" to "z" and at least one byte long, so this
        // always changes it and keeps its size.
        wrong[0] = '#';
        tree::put(dir.path(), path, wrong);  // right size, wrong bytes
        wrong_bytes += bytes.size();
        expected.push_back(files.back());
        break;
      }
    }
  }
  state::State state;
  const Scanned got = run_scan(dir.path(), files, state, false);
  // The expected list was filled in list order, so this comparison also fails if results come back
  // in the order the workers finish.
  EXPECT_EQ(got.needed, expected);
  EXPECT_EQ(got.bytes, good_bytes + wrong_bytes);
  EXPECT_EQ(got.files, files.size());
  // The good files are i = 0, 3, ... 597, which makes 200; the loop below steps by 3 to visit the
  // same ones.
  EXPECT_EQ(state.files.size(), 200u);
  for (std::size_t i = 0; i < files.size(); i += 3) {
    EXPECT_TRUE(state.vouches_for(files[i].path, files[i].blob, tree::metadata(dir.path() / files[i].path))) << files[i].path;
  }

  // A second scan takes every recorded file unread and reads the wrong ones again.
  const Scanned again = run_scan(dir.path(), files, state, false);
  EXPECT_EQ(again.needed, expected);
  // Wrong files got no record from the first scan, so nothing vouches for them and their bytes are
  // counted again.
  EXPECT_EQ(again.bytes, wrong_bytes);
}

TEST(Scan, FileThatCannotBeOpenedIsNeededAndItsBytesCounted) {
  testing::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  const auto path = tree::put(dir.path(), kPath, kGood);
  std::filesystem::permissions(path, std::filesystem::perms::none);
  std::filesystem::create_directories(dir / "locked");
  std::filesystem::permissions(dir / "locked", std::filesystem::perms(0555));

  // A privileged user can open a file whatever its mode, so the refusal only shows when the scan
  // runs without privileges.
  const int status = update_test::unprivileged(dir / "locked", [&] {
    state::State state;
    const std::vector<ReleaseFile> files{tree::file(std::string(kPath), kGood)};
    const Scanned got = run_scan(dir.path(), files, state, false);
    if (got.needed != files) return 1;
    // Nothing could be read, yet all 12 bytes are counted: the size had matched, so the file was
    // due for reading, and the byte count must not fall short.
    if (got.bytes != 12 || got.files != 1) return 2;
    if (!state.files.empty()) return 3;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(ScanBlocking, GivesBackTheListAndTheExtendedState) {
  testing::TempDir dir;
  good_file(dir.path());
  const std::vector<ReleaseFile> files{tree::file(std::string(kPath), kGood), tree::file("game/gone", "zz")};
  auto live = std::make_shared<Live>(false);

  ScanResult result = scan_blocking(dir.path(), files, state::State{}, false, live);

  // The full list comes back as it was given, apart from the shorter list of needed files.
  EXPECT_EQ(result.files, files);
  EXPECT_EQ(result.needed, std::vector<ReleaseFile>{files[1]});
  EXPECT_EQ(result.state.files.at(std::string(kPath)).modified, kNanos);
  EXPECT_EQ(live->scan_counters()->bytes.load(), 12u);
  // The missing file adds one to the files but nothing to the bytes.
  EXPECT_EQ(live->scan_counters()->files.load(), 2u);
}

struct TotalCase {
  const char* name;
  bool full;
  // No set and an empty set are separate cases, though both must give 0 without a warning when the
  // check is not full.
  std::optional<std::unordered_set<std::string>> reread;
  std::uint64_t total;
  std::optional<std::string> warning;
};

TEST(ScanTotal, Cases) {
  const std::vector<ReleaseFile> files{tree::file("a", "1"), tree::file("b", "22"), tree::file("c", "333")};
  const TotalCase cases[] = {
      {"full counts every file and ignores the set", true, std::unordered_set<std::string>{"a", "b", "zz"}, 6, {}},
      {"full without a set", true, std::nullopt, 6, {}},
      {"no set", false, std::nullopt, 0, {}},
      {"empty set", false, std::unordered_set<std::string>{}, 0, {}},
      {"no listed path in the set", false, std::unordered_set<std::string>{"zz"}, 0, {}},
      {"two listed paths and one other", false, std::unordered_set<std::string>{"a", "c", "zz"}, 4,
       "warning|l'ordinateur a pu s'arrêter avant d'avoir tout écrit : fichiers relus fichiers=2"},
  };
  for (const TotalCase& c : cases) {
    update_test::LogCapture log{std::string(kLogTarget)};
    // A full check adds up 1 + 2 + 3 = 6 whatever the set holds. Otherwise only listed paths in
    // the set count: "a" and "c" give 1 + 3 = 4, while "zz" is ignored and left out of the
    // warning's count of two.
    EXPECT_EQ(scan_total(files, c.full, c.reread), c.total) << c.name;
    const auto lines = log.lines();
    if (c.warning) {
      EXPECT_EQ(lines, std::vector<std::string>{*c.warning}) << c.name;
    } else {
      EXPECT_TRUE(lines.empty()) << c.name;
    }
  }
  update_test::LogCapture log{std::string(kLogTarget)};
  // With no release files the set matches nothing, so there is nothing to read again and nothing
  // to warn about.
  EXPECT_EQ(scan_total({}, false, std::unordered_set<std::string>{"a"}), 0u);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace launcher_lib::update
