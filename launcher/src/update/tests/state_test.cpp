/*
 * Checks the record of installed files, from file times to the JSON on disk and back. A record
 * holds the published size and digest plus the file's modification time in nanoseconds; saving
 * goes through a temporary file, and loading gives either the complete state or the empty one. A
 * later check trusts a file only if its record, the published content and the metadata on disk
 * agree, and records from a given instant onwards can be dropped. The StateFile tests use a real
 * folder and a captured log, while the StateRecords tests build their metadata by hand.
 */
#include "update/installation/state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "preamble.hpp"
#include "testing/temp_dir.hpp"
#include "update_test_support.hpp"

namespace {

using namespace update_test::preamble;
using launcher_lib::update::file_metadata;
using launcher_lib::update::forget_written_since;
using launcher_lib::update::link_metadata;
using launcher_lib::update::Metadata;
using launcher_lib::update::nanos_since_epoch;
using launcher_lib::update::state::Installed;
using launcher_lib::update::state::State;

const std::string kWarning = "warning|état de l'installation illisible : tout sera revérifié";
// Parentheses matter here: with braces this would be a string of two characters. 64 is the length
// of a SHA-256 digest in hexadecimal.
const std::string kDigestA(64, 'a');
const std::string kDigestB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class StateFile : public ::testing::Test {
protected:
  fs::path file() const { return tmp / ".avorane" / "etat.json"; }
  // Writes the text as it is, without going through save, so that malformed content can be loaded
  // too.
  void put(std::string_view text) const {
    fs::create_directories(tmp / ".avorane");
    write_file(file(), text);
  }
  TempDir tmp{"avorane-state"};
  // Captures what the state code logs, which lets a test require silence as well as a given
  // warning.
  update_test::LogCapture log{"launcher_lib::update::state"};
};

TEST_F(StateFile, AnEmptyStateIsSavedAsExactlyThis) {
  ASSERT_TRUE(State{}.save(tmp.path()));
  EXPECT_EQ(read_file(file()), R"({"format":1,"files":{}})");
  EXPECT_FALSE(fs::exists(tmp / ".avorane" / "etat.tmp"));
}

TEST_F(StateFile, RecordsAreWrittenInByteOrderWithTheirKeysInOrder) {
  State s;
  s.format = 0;  // never written back: the file gets 1
  // This is 2^64 - 1, the largest time a record can hold. It must come out digit for digit, which
  // a detour through a double would not allow.
  s.files["game/b"] = Installed{2, kDigestB, 18446744073709551615ULL};
  // Records are added out of order on purpose. In the file "a/b" comes before "a0", because '/' is
  // 0x2F and '0' is 0x30.
  s.files["a0"] = Installed{3, kDigestA, 0};
  s.files["a/b"] = Installed{4, kDigestA, 5};
  s.files["a"] = Installed{0, kDigestA, 1700000000123456789ULL};
  s.files["é/x"] = Installed{5, kDigestA, 6};           // 0xC3: after every ASCII key
  s.files["q\"uote\\d\n"] = Installed{6, kDigestA, 7};  // escaped in the file
  ASSERT_TRUE(s.save(tmp.path()));
  const std::string a = kDigestA, b = kDigestB;
  EXPECT_EQ(read_file(file()), R"({"format":1,"files":{)"
                               R"("a":{"size":0,"sha256":")" +
                                   a +
                                   R"(","modified":1700000000123456789},)"
                                   R"("a/b":{"size":4,"sha256":")" +
                                   a +
                                   R"(","modified":5},)"
                                   R"("a0":{"size":3,"sha256":")" +
                                   a +
                                   R"(","modified":0},)"
                                   R"("game/b":{"size":2,"sha256":")" +
                                   b +
                                   R"(","modified":18446744073709551615},)"
                                   R"("q\"uote\\d\n":{"size":6,"sha256":")" +
                                   a +
                                   R"(","modified":7},)"
                                   R"("é/x":{"size":5,"sha256":")" +
                                   a + R"(","modified":6}}})");
  EXPECT_FALSE(fs::exists(tmp / ".avorane" / "etat.tmp"));

  const State back = State::load(tmp.path());
  // The loaded format is 1 while the one in s is still 0, so the files are compared and not the
  // two whole states.
  EXPECT_EQ(back.format, 1u);
  EXPECT_EQ(back.files, s.files);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(StateFile, SavingReplacesTheWholeFileAndALeftoverTemporaryFile) {
  State s;
  s.files["x"] = Installed{1, kDigestA, 1};
  ASSERT_TRUE(s.save(tmp.path()));
  // Far longer than the new content: if the leftover were reused without being emptied, its tail
  // would end up in the saved file.
  write_file(tmp / ".avorane" / "etat.tmp", std::string(100000, 'z'));  // left by a crash
  s.files.erase("x");
  ASSERT_TRUE(s.save(tmp.path()));
  EXPECT_EQ(read_file(file()), R"({"format":1,"files":{}})");
  EXPECT_FALSE(fs::exists(tmp / ".avorane" / "etat.tmp"));
}

TEST_F(StateFile, AMissingFileGivesTheEmptyStateSilently) {
  State s = State::load(tmp.path());
  EXPECT_EQ(s, State{});
  // A format of 0 tells this state from one loaded from a valid file without records, which has
  // format 1.
  EXPECT_EQ(s.format, 0u);
  // A folder in its place cannot be read either: no warning.
  fs::create_directories(file());
  EXPECT_EQ(State::load(tmp.path()), State{});
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(StateFile, AFifoInPlaceOfTheFileNeitherBlocksNorWarns) {
  fs::create_directories(tmp / ".avorane");
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a plain
  // blocking open would hang the test.
  ASSERT_EQ(::mkfifo(file().c_str(), 0644), 0);
  EXPECT_EQ(State::load(tmp.path()), State{});
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(StateFile, UnreadableFilesGiveTheEmptyStateAndOneWarning) {
  // A complete, valid record. The case that uses it below lacks just the two closing braces after
  // it, so only the missing end can make it fail.
  const std::string r = R"({"size":1,"sha256":"s","modified":2})";
  // One bad value discards the whole file, not just its record. Numbers must be plain unsigned
  // integers within range: 1e3 is refused although it equals 1000, and 18446744073709551616 is
  // 2^64, one more than fits.
  const std::string cases[] = {
      "",
      "{}",                          // no "format"
      R"({"format":1})",             // no "files"
      R"({"files":{}})",             // no "format"
      R"({"format":2,"files":{}})",  // another format
      R"({"format":0,"files":{}})",
      R"({"format":-1,"files":{}})",
      R"({"format":4294967296,"files":{}})",    // beyond 32 bits
      R"({"format":1,"format":1,"files":{}})",  // a key twice
      R"({"format":1,"files":{"a":{"size":1,"sha256":"s","modified":-1}}})",
      R"({"format":1,"files":{"a":{"size":1,"sha256":"s","modified":1.5}}})",
      R"({"format":1,"files":{"a":{"size":1,"sha256":"s","modified":1e3}}})",
      R"({"format":1,"files":{"a":{"size":1,"sha256":"s","modified":18446744073709551616}}})",
      R"({"format":1,"files":{"a":{"size":"1","sha256":"s","modified":2}}})",
      R"({"format":1,"files":{"a":{"size":1,"sha256":7,"modified":2}}})",
      R"({"format":1,"files":{"a":{"size":1,"modified":2}}})",  // no "sha256"
      R"({"format":1,"files":{"a":{"size":1,"size":1,"sha256":"s","modified":2}}})",
      R"({"format":1,"files":{"a":null}})",
      R"({"format":1,"files":[]})",
      R"({"format":1,"files":{"a":[1,"s"]}})",      // array form, a value short
      R"({"format":1,"files":{"a":[1,"s",2,3]}})",  // array form, a value too many
      R"({"format":1,"files":{}} x)",               // something after the value
      R"({"format":1,"files":{}}{})",
      R"({"format":1,"files":{"a":)" + r,  // cut short
      "[1]",
      "null",
  };
  for (const std::string& text : cases) {
    put(text);
    EXPECT_EQ(State::load(tmp.path()), State{}) << text;
    // Comparing the whole list also catches a second warning for the same load.
    EXPECT_EQ(log.lines(), std::vector<std::string>{kWarning}) << text;
    // Without this, the next case would see this case's warning as well.
    log.clear();
  }
}

TEST_F(StateFile, TheReaderAcceptsWhatJsonAllowsAroundTheFields) {
  struct Case {
    std::string text;
    launcher_lib::update::state::Files files;
  };
  const Installed one{1, "s", 2};
  // In the array forms the position replaces the key: [1,"s",2] is size, digest and time. A path
  // given twice is accepted and its last record wins, whereas a field given twice inside a record
  // is refused by the test above. The digest is not checked for length here, since "s" loads.
  const Case cases[] = {
      {" \n\t{ \"format\" : 1 ,\r\n \"files\" : { } } \n", {}},
      {R"({"files":{"a":{"modified":2,"sha256":"s","size":1}},"format":1})", {{"a", one}}},  // any key order
      {R"({"format":1,"extra":[1,{"x":null}],"files":{"a":{"size":1,"sha256":"s","modified":2,"more":true}}})",
       {{"a", one}}},                            // unknown keys skipped
      {R"([1,{"a":[1,"s",2]}])", {{"a", one}}},  // the array forms
      {R"({"format":1,"files":{"a":{"size":9,"sha256":"t","modified":9},"a":{"size":1,"sha256":"s","modified":2}}})",
       {{"a", one}}},  // the last record of a path
      {R"({"format":1,"files":{"\u00e9\/x":{"size":1,"sha256":"s","modified":2}}})", {{"é/x", one}}},
  };
  for (const Case& c : cases) {
    put(c.text);
    const State s = State::load(tmp.path());
    EXPECT_EQ(s.format, 1u) << c.text;
    EXPECT_EQ(s.files, c.files) << c.text;
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(StateFile, AFailedSaveLeavesThePreviousFile) {
  State before;
  before.files["a"] = Installed{1, kDigestA, 1};
  ASSERT_TRUE(before.save(tmp.path()));
  const std::string bytes = read_file(file());

  // The temporary file's name is taken by a folder: nothing can be written.
  fs::create_directories(tmp / ".avorane" / "etat.tmp" / "x");
  // The failure comes while the temporary file is being opened, before the real one is touched, so
  // the earlier bytes must still be there afterwards. The folder also has a child, so a plain
  // remove could not clear it out of the way.
  State after;
  after.files["b"] = Installed{2, kDigestB, 2};
  const auto saved = after.save(tmp.path());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().os_error, EISDIR) << saved.error().text();
  EXPECT_EQ(read_file(file()), bytes);
  EXPECT_EQ(State::load(tmp.path()).files, before.files);
}

TEST_F(StateFile, NoStateFolderCanBeMadeWhereAFileStands) {
  write_file(tmp / ".avorane", "not a folder");
  const auto saved = State{}.save(tmp.path());
  ASSERT_FALSE(saved);
  // Only the presence of a system error is required, not which one.
  EXPECT_NE(saved.error().os_error, 0) << saved.error().text();
}

TEST_F(StateFile, SavingMakesTheMissingFolders) {
  const fs::path deep = tmp / "a" / "b";
  // Neither "a" nor "b" exists yet, so save has to create three levels, the state folder included.
  ASSERT_TRUE(State{}.save(deep));
  EXPECT_EQ(read_file(deep / ".avorane" / "etat.json"), R"({"format":1,"files":{}})");
}

TEST(StateTimes, NanosecondsSinceTheEpochOrNothing) {
  struct Case {
    std::int64_t sec;
    std::int64_t nsec;
    std::optional<std::uint64_t> out;
  };
  // The result is sec * 10^9 + nsec. 18446744073 seconds and 709551615 ns give exactly 2^64 - 1,
  // and one nanosecond more no longer fits. With the largest seconds value the multiplication
  // alone overflows, so it has to be checked before the addition.
  const Case cases[] = {
      {0, 0, 0},
      {0, 1, 1},
      {1700000000, 123456789, 1700000000123456789ULL},
      {-1, 999999999, std::nullopt},  // before the epoch
      {-1, 0, std::nullopt},
      {0, -1, std::nullopt},  // not a valid time
      {0, 1000000000, std::nullopt},
      {18446744073, 709551615, 18446744073709551615ULL},  // 2^64 - 1
      {18446744073, 709551616, std::nullopt},             // 2^64
      {18446744074, 0, std::nullopt},
      {std::numeric_limits<std::int64_t>::max(), 0, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(nanos_since_epoch(c.sec, c.nsec), c.out) << c.sec << "." << c.nsec;
}

TEST(StateTimes, FileTimesAreReadWithNanoseconds) {
  TempDir tmp("avorane-state-times");
  const fs::path f = tmp / "f";
  write_file(f, "abc");
  update_test::set_mtime(f, 1700000000, 123456789);
  const auto m = file_metadata(f);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size, 3u);
  EXPECT_TRUE(m->is_regular());
  EXPECT_EQ(m->modified(), 1700000000123456789ULL);

  update_test::set_mtime(f, -86400, 5);  // 31 December 1969
  // Reading the metadata still succeeds for such a file; just the time is absent, because it has
  // no unsigned form.
  EXPECT_EQ(file_metadata(f)->modified(), std::nullopt);

  fs::create_symlink(f, tmp / "link");
  // file_metadata follows the link to the regular file, while link_metadata describes the link
  // itself.
  EXPECT_TRUE(file_metadata(tmp / "link")->is_regular());
  EXPECT_FALSE(link_metadata(tmp / "link")->is_regular());
  EXPECT_EQ(file_metadata(tmp / "missing").error().kind, common::IoKind::NotFound);
}

// Builds the metadata of a regular file without touching the disk. The time is passed through
// unchecked, which lets tests supply negative or invalid values.
Metadata meta(std::uint64_t size, std::int64_t sec, std::int64_t nsec) {
  return Metadata{.size = size, .mtime_sec = sec, .mtime_nsec = nsec, .mode = S_IFREG | 0644};
}

TEST(StateRecords, RecordKeepsThePublishedContentAndTheFileTime) {
  State s;
  s.record("game/a", distribution::Blob{10, kDigestA}, meta(999, 1700000000, 5));
  EXPECT_EQ(s.files.at("game/a"), (Installed{10, kDigestA, 1700000000000000005ULL}));  // the published size
  s.record("game/a", distribution::Blob{11, kDigestB}, meta(11, 1, 0));                // replaces
  EXPECT_EQ(s.files.at("game/a"), (Installed{11, kDigestB, 1000000000ULL}));
  s.record("old", distribution::Blob{1, kDigestA}, meta(1, -5, 0));  // before 1970
  // A time that cannot be represented is stored as 0. The record exists but vouches for nothing,
  // because the same metadata still yields no time to compare with that 0, so the file has to be
  // checked again.
  EXPECT_EQ(s.files.at("old").modified, 0u);
  EXPECT_FALSE(s.vouches_for("old", distribution::Blob{1, kDigestA}, meta(1, -5, 0)));
  EXPECT_EQ(s.files.size(), 2u);
}

TEST(StateRecords, VouchesOnlyForAnUntouchedFileOfTheSameContent) {
  State s;
  const distribution::Blob blob{100, kDigestA};
  s.record("game/a", blob, meta(100, 1700000000, 500));
  struct Case {
    const char* what;
    std::string path;
    distribution::Blob blob;
    Metadata metadata;
    bool vouched;
  };
  // The cases depart from the recorded file in one respect each. For "another size published" the
  // disk size is changed along with the blob, so that those two agree and only the record's size
  // can cause the refusal.
  const Case cases[] = {
      {"untouched", "game/a", blob, meta(100, 1700000000, 500), true},
      {"one nanosecond later", "game/a", blob, meta(100, 1700000000, 501), false},
      {"one nanosecond earlier", "game/a", blob, meta(100, 1700000000, 499), false},
      {"size on disk differs", "game/a", blob, meta(101, 1700000000, 500), false},
      {"another digest published", "game/a", {100, kDigestB}, meta(100, 1700000000, 500), false},
      {"the digest in upper case", "game/a", {100, std::string(64, 'A')}, meta(100, 1700000000, 500), false},
      {"another size published", "game/a", {101, kDigestA}, meta(101, 1700000000, 500), false},
      {"another path", "game/A", blob, meta(100, 1700000000, 500), false},
      {"a prefix of the path", "game/", blob, meta(100, 1700000000, 500), false},
      {"an invalid time", "game/a", blob, meta(100, 1700000000, 1000000500), false},
  };
  // The index must give the same answers as the lookup in the state. For an unknown path find
  // returns null, and vouches has to take that as a refusal.
  const launcher_lib::update::state::Index index(s.files);
  for (const Case& c : cases) {
    EXPECT_EQ(s.vouches_for(c.path, c.blob, c.metadata), c.vouched) << c.what;
    EXPECT_EQ(State::vouches(index.find(c.path), c.blob, c.metadata), c.vouched) << c.what << " (index)";
  }
}

TEST(StateRecords, TheIndexFindsEveryRecordAndNothingElse) {
  State s;
  for (int i = 0; i < 5000; ++i) s.record("game/data/" + std::to_string(i) + ".bin", {1, kDigestA}, meta(1, 1, 0));
  // The empty path is an ordinary key: found here, and absent from the empty index below.
  s.record("", {1, kDigestA}, meta(1, 1, 0));
  const launcher_lib::update::state::Index index(s.files);
  // Addresses are compared, not contents: the index hands out pointers to the records in s.files,
  // so that map must outlive it and keep its records in place.
  for (const auto& [path, record] : s.files) EXPECT_EQ(index.find(path), &record) << path;
  // Near misses: one past the last number, a path cut short, another case, and a shared prefix.
  for (const char* path : {"game/data/5000.bin", "game/data/0.bi", "GAME/data/0.bin", "game/data/"}) {
    EXPECT_EQ(index.find(path), nullptr) << path;
  }
  const launcher_lib::update::state::Files none;
  const launcher_lib::update::state::Index empty(none);
  EXPECT_EQ(empty.find("game/a"), nullptr);
  EXPECT_EQ(empty.find(""), nullptr);
}

TEST(StateRecords, ForgettingDropsExactlyTheRecordsAtOrAfterTheInstant) {
  State base;
  // A time of 0 is also what record stores when a file's time is unusable. Such a record survives
  // an instant of 1000 and goes only with instant 0 or with none.
  base.files["a"] = Installed{1, kDigestA, 0};
  base.files["b"] = Installed{1, kDigestA, 999};
  base.files["c"] = Installed{1, kDigestA, 1000};
  base.files["d"] = Installed{1, kDigestA, 1001};
  using Set = std::unordered_set<std::string>;
  struct Case {
    std::optional<std::uint64_t> instant;
    Set removed;
  };
  // The instant itself is included: with 1000, "c" at 1000 goes and "b" at 999 stays. Without an
  // instant nothing can be shown to be older, so every record goes.
  const Case cases[] = {
      {1000, {"c", "d"}},
      {1001, {"d"}},
      {0, {"a", "b", "c", "d"}},
      {std::nullopt, {"a", "b", "c", "d"}},
      {1002, {}},
      {18446744073709551615ULL, {}},
  };
  for (const Case& c : cases) {
    State s = base;
    const Set removed = forget_written_since(s, c.instant);
    EXPECT_EQ(removed, c.removed);
    // Checks both directions: what was reported as removed is gone, and what was not reported is
    // still there.
    for (const auto& [path, record] : base.files) EXPECT_EQ(s.files.contains(path), !c.removed.contains(path)) << path;
  }
  State empty;
  EXPECT_TRUE(forget_written_since(empty, std::nullopt).empty());
}

}  // namespace
