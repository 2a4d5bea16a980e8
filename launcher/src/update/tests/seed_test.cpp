/*
 * Exercises filling a beta installation from files the main installation already holds. The tests
 * build both trees in a temporary folder, save a state for the main one and turn it into an index
 * from content digest to path, which the copy then uses to find its sources. Files it could not
 * take come back as the list still needed, while copied ones are recorded in the state passed in
 * and tallied in shared counters. Two tests near the end go through the blocking entry point,
 * which also opens the write period, and one of them checks that the state is saved. Bodies that
 * need refused permissions or a small disk report through a status number, a different one for
 * each failed check.
 */
#include "update/installation/seed.hpp"

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"
#include "tree_support.hpp"
#include "update/update_error.hpp"
#include "update_test_support.hpp"

namespace launcher_lib::update {
namespace {

using distribution::ReleaseFile;

constexpr const char* kSeedTarget = "launcher_lib::update::seed";

// A main installation with a state, and the beta copy inside it.
struct Installations {
  // Must stay the first member: the paths below are initialised from it in declaration order. The
  // beta folder lies inside the main one, so locking or changing main also affects the way to
  // beta.
  testing::TempDir root;
  std::filesystem::path main = root / "main";
  std::filesystem::path beta = main / "beta";
  std::filesystem::path work = beta / ".avorane" / "telechargements";
  state::State main_state;

  // Creating the deepest folder creates main, beta and the hidden folder on the way.
  Installations() { std::filesystem::create_directories(work); }

  // A file of the main installation, recorded in its state.
  void official(const std::string& path, std::string_view bytes) {
    // The file is written first because the record needs the metadata of the file on disk as well
    // as the size and digest of its bytes.
    main_state.record(path, tree::blob(bytes), tree::metadata(tree::put(main, path, bytes)));
  }
  // A record of the main state, whatever is (or is not) on disk.
  void claim(const std::string& path, std::string_view bytes) {
    // The modification time of 1 is a filler, so a claimed entry matches the content only by size
    // and digest.
    main_state.files[path] = state::Installed{bytes.size(), tree::sha256(bytes), 1};
  }
  // Saves before reading, since the sources are looked up from the state on disk and not from
  // main_state. It throws because the fatal gtest assertions cannot be used in a function that
  // returns a value.
  seed::Index index() {
    if (auto saved = main_state.save(main); !saved) throw std::runtime_error(saved.error().text());
    return seed::sources(main);
  }
};

struct Copied {
  std::vector<ReleaseFile> rest;
  state::State state;
  // Counts attempts, not successes: a source that is tried and turned down still adds its full
  // published size here and one to the file count.
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};

Copied run_copy(Installations& at, const std::vector<ReleaseFile>& needed) {
  const seed::Index index = at.index();
  auto counters = std::make_shared<ScanCounters>();
  Copied out;
  out.rest = seed::copy(at.main, at.beta, at.work, needed, index, out.state, counters);
  out.bytes = counters->bytes.load();
  out.files = counters->files.load();
  return out;
}

TEST(SeedSources, SmallestSafePathOfEachContent) {
  Installations at;
  // Claimed out of order, so that taking the first record met would give b.bin instead of a.bin.
  at.claim("game/b.bin", "same");
  at.claim("game/a.bin", "same");
  at.claim("game/c.bin", "other");
  // Outside input: paths that could leave the main installation are never used.
  at.claim("../escape.bin", "same");
  // The only record of its content, so that digest must vanish from the index altogether. The path
  // starts inside the installation but climbs out: one step down, two steps up. By contrast
  // "../escape.bin" sorts before "game/a.bin", so choosing the smallest path before filtering
  // would lose a usable source.
  at.claim("game/../../x.bin", "only-unsafe");
  at.claim("/etc/passwd", "only-unsafe-2");
  at.claim(".avorane/etat.json", "hidden");

  const seed::Index index = at.index();
  EXPECT_EQ(index, (seed::Index{{tree::sha256("same"), "game/a.bin"}, {tree::sha256("other"), "game/c.bin"}}));
}

TEST(SeedSources, MissingOrUnreadableStateGivesNoSource) {
  Installations at;
  EXPECT_TRUE(seed::sources(at.main).empty());
  EXPECT_TRUE(seed_sources_blocking(at.main).empty());
  // The state file now exists but does not parse, which must give the same empty index as no state
  // at all.
  tree::put(at.main, ".avorane/etat.json", "{not json");
  EXPECT_TRUE(seed::sources(at.main).empty());
}

TEST(SeedCandidates, CountsEveryFileOfAKnownContent) {
  const seed::Index index{{tree::sha256("aaaa"), "game/a"}};
  const std::vector<ReleaseFile> needed{tree::file("x/1", "aaaa"), tree::file("x/2", "bb"), tree::file("x/3", "aaaa")};
  // Two needed files share the known content of 4 bytes, so the result is 2 files and 8 bytes.
  // Each destination counts, even though a single source serves both.
  EXPECT_EQ(seed::candidates(needed, index), (seed::Candidates{2, 8}));
  EXPECT_EQ(seed::candidates(needed, {}), (seed::Candidates{0, 0}));
  EXPECT_EQ(seed::candidates({}, index), (seed::Candidates{0, 0}));
}

TEST(SeedCopy, CopiesVerifiesAndRecordsWithTheRightModes) {
  Installations at;
  const std::string big(700'000, 'b');  // several buffers' worth
  at.official("game/a.bin", "alpha");
  at.official("game/tool", "#!/bin/sh\n");
  at.official("game/big.pak", big);
  tree::put(at.beta, "game/a.bin", "stale");  // replaced
  const std::vector<ReleaseFile> needed{
      tree::file("game/a.bin", "alpha"),
      tree::file("game/unknown.bin", "nowhere"),
      tree::file("game/tool", "#!/bin/sh\n", true),
      tree::file("game/sub/twin.bin", "alpha"),
      tree::file("game/big.pak", big),
  };
  update_test::LogCapture log(kSeedTarget);

  const Copied got = run_copy(at, needed);

  // Only the file whose content has no source is left over. It adds nothing to the counters or the
  // state either, hence the 4 files below.
  EXPECT_EQ(got.rest, std::vector<ReleaseFile>{needed[1]});
  for (const std::size_t i : {0u, 2u, 3u, 4u}) {
    const auto& file = needed[i];
    const auto dest = at.beta / file.path;
    EXPECT_EQ(tree::blob(testing::read_file(dest)), file.blob) << file.path;
    // The recorded time must be that of the new file in beta, not of its source, so that the saved
    // state describes what is on disk there.
    EXPECT_EQ(got.state.files.at(file.path), (state::Installed{file.blob.size, file.blob.sha256, tree::mtime_nanos(dest)}))
        << file.path;
    // The mode follows the release entry. An executable gets exactly 0755 whatever the umask, and
    // another file gets 0666 less the umask, for example 0644 under 022.
    const std::uint32_t mode = file.executable ? 0755 : (0666 & ~tree::current_umask());
    EXPECT_EQ(tree::mode_bits(dest), mode) << file.path;
  }
  EXPECT_EQ(got.state.files.size(), 4u);
  // The twin is counted again although its bytes equal those of a.bin: 5 + 10 + 5 + 700,000 gives
  // 700,020.
  EXPECT_EQ(got.bytes, 5u + 10u + 5u + big.size());
  EXPECT_EQ(got.files, 4u);
  EXPECT_TRUE(tree::names_in(at.work).empty());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"info|fichiers repris de l'installation officielle fichiers=4"});
}

TEST(SeedCopy, ResultKeepsTheNeededOrder) {
  Installations at;
  std::vector<ReleaseFile> needed;
  std::vector<ReleaseFile> expected;
  for (int i = 0; i < 40; ++i) {
    // The 40 sizes all differ, because 997 is prime and i stays below it; i = 8 gives 1048 % 997 +
    // 1 = 52. No left-out file can therefore find its content under another path.
    const std::string bytes(static_cast<std::size_t>((i * 131) % 997 + 1), static_cast<char>('A' + i % 26));
    const std::string path = "game/f" + std::to_string(i);
    needed.push_back(tree::file(path, bytes));
    // Leaves out 0, 4, up to 36, which is 10 files, so 30 are copied. Comparing the vectors also
    // checks the order of the leftovers.
    if (i % 4 == 0) {
      expected.push_back(needed.back());  // not in the main installation
    } else {
      at.official(path, bytes);
    }
  }
  const Copied got = run_copy(at, needed);
  EXPECT_EQ(got.rest, expected);
  EXPECT_EQ(got.state.files.size(), 30u);
  EXPECT_EQ(got.files, 30u);
}

// A source that must not be copied: the file stays needed, nothing is left behind.
struct BadSource {
  const char* name;
  std::function<void(Installations&)> setup;  // for the release file game/a.bin = "alpha"
  bool logged;                                // the DEBUG line (silent for size and digest mismatches)
};

// The first two cases open and read normally and fail only on size or digest, so they stay silent.
// The others cannot be opened as a regular file inside the installation and give one debug line
// each.
const BadSource kBadSources[] = {
    {"one_byte_short", [](Installations& at) { tree::put(at.main, "game/a.bin", "alph"); }, false},
    {"other_bytes_same_size", [](Installations& at) { tree::put(at.main, "game/a.bin", "ALPHA"); }, false},
    {"missing", [](Installations&) {}, true},
    {"folder", [](Installations& at) { std::filesystem::create_directories(at.main / "game/a.bin"); }, true},
    // Would block an ordinary open for ever (no writer).
    {"fifo", [](Installations& at) { tree::make_fifo(at.main / "game/a.bin"); }, true},
    // A link out of the main installation, even to the right bytes, is not followed.
    {"symlink_to_a_good_file_outside",
     [](Installations& at) {
       const auto outside = tree::put(at.root.path(), "outside/a.bin", "alpha");
       std::filesystem::create_directories(at.main / "game");
       std::filesystem::create_symlink(outside, at.main / "game/a.bin");
     },
     true},
    // A device never reaches the copy (it could fill the disk).
    {"symlink_to_a_device",
     [](Installations& at) {
       std::filesystem::create_directories(at.main / "game");
       std::filesystem::create_symlink("/dev/zero", at.main / "game/a.bin");
     },
     true},
};

// Found by gtest through the argument's namespace; without it a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(const BadSource& c, std::ostream* out) { *out << c.name; }

class SeedBadSource : public ::testing::TestWithParam<BadSource> {};

TEST_P(SeedBadSource, StaysNeeded) {
  const BadSource& c = GetParam();
  Installations at;
  // The state promises the right content while the setup puts something else on disk, so the index
  // offers the path and the copy has to find out by itself.
  at.claim("game/a.bin", "alpha");
  c.setup(at);
  const std::vector<ReleaseFile> needed{tree::file("game/a.bin", "alpha")};
  update_test::LogCapture log(kSeedTarget);

  const Copied got = run_copy(at, needed);

  EXPECT_EQ(got.rest, needed);
  EXPECT_TRUE(got.state.files.empty());
  // The attempt counts in full: even the source of 4 bytes adds the 5 published ones.
  EXPECT_EQ(got.bytes, 5u);
  EXPECT_EQ(got.files, 1u);
  EXPECT_TRUE(tree::names_in(at.work).empty());
  EXPECT_FALSE(std::filesystem::exists(at.beta / "game/a.bin"));
  const auto lines = log.lines();
  if (c.logged) {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("debug|copie impossible : téléchargé path=game/a.bin error=")) << lines[0];
  } else {
    EXPECT_TRUE(lines.empty());
  }
  if (std::filesystem::exists(at.root / "outside/a.bin")) { EXPECT_EQ(testing::read_file(at.root / "outside/a.bin"), "alpha"); }
}

// The names may hold only letters, digits and underscores, as gtest builds the test names from
// them.
INSTANTIATE_TEST_SUITE_P(Seed, SeedBadSource, ::testing::ValuesIn(kBadSources),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SeedCopy, DestinationLinkIsReplacedNotFollowed) {
  Installations at;
  at.official("game/a.bin", "alpha");
  const auto outside = tree::put(at.root.path(), "outside/target", "keep me");
  std::filesystem::create_directories(at.beta / "game");
  std::filesystem::create_symlink(outside, at.beta / "game/a.bin");

  const Copied got = run_copy(at, {tree::file("game/a.bin", "alpha")});

  EXPECT_TRUE(got.rest.empty());
  EXPECT_FALSE(std::filesystem::is_symlink(at.beta / "game/a.bin"));
  EXPECT_EQ(testing::read_file(at.beta / "game/a.bin"), "alpha");
  // Writing through the link would have turned this text into "alpha".
  EXPECT_EQ(testing::read_file(outside), "keep me");
}

TEST(SeedCopy, NothingCopiedLogsNothing) {
  Installations at;
  at.official("game/other", "zzz");
  const std::vector<ReleaseFile> needed{tree::file("game/a.bin", "alpha"), tree::file("game/b.bin", "beta")};
  update_test::LogCapture log(kSeedTarget);
  const Copied got = run_copy(at, needed);
  EXPECT_EQ(got.rest, needed);
  // The index is not empty here, but neither digest is in it, so no copy is even attempted.
  EXPECT_EQ(got.files, 0u);
  EXPECT_TRUE(log.lines().empty());
}

TEST(SeedCopy, UnreadableSourceStaysNeeded) {
  Installations at;
  std::filesystem::permissions(at.root.path(), std::filesystem::perms(0755));
  at.official("game/a.bin", "alpha");
  std::filesystem::permissions(at.main / "game/a.bin", std::filesystem::perms::none);
  // Taken before the folders are locked, because building the index saves the state inside main.
  const seed::Index index = at.index();
  // The beta copy belongs to whoever runs the check; the main one stays locked.
  std::filesystem::permissions(at.main, std::filesystem::perms(0555));
  std::filesystem::permissions(at.main / "game", std::filesystem::perms(0555));
  // The iterator yields what lies under beta but not beta itself, hence the separate call after
  // the loop.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(at.beta)) {
    (void)::chown(entry.path().c_str(), 65534, 65534);
  }
  (void)::chown(at.beta.c_str(), 65534, 65534);

  const int status = update_test::unprivileged(at.main, [&] {
    update_test::LogCapture log(kSeedTarget);
    state::State state;
    auto counters = std::make_shared<ScanCounters>();
    const std::vector<ReleaseFile> needed{tree::file("game/a.bin", "alpha")};
    if (seed::copy(at.main, at.beta, at.work, needed, index, state, counters) != needed) return 1;
    const auto lines = log.lines();
    if (lines.size() != 1 || !lines[0].starts_with("debug|copie impossible : téléchargé path=game/a.bin error=")) { return 2; }
    if (!state.files.empty() || !tree::names_in(at.work).empty()) return 3;
    return 0;
  });
  // Write permission is restored before the status is checked, so the tree can be deleted again on
  // either outcome.
  std::filesystem::permissions(at.main, std::filesystem::perms(0755));
  std::filesystem::permissions(at.main / "game", std::filesystem::perms(0755));
  EXPECT_EQ(status, 0);
}

writes::Clocks fixed_clock(std::chrono::system_clock::time_point now) {
  writes::Clocks clocks;
  clocks.wall = [now] { return now; };
  // Both clocks stand still, which lets the test compare the journal with exact values.
  clocks.uptime = [] { return std::optional<std::chrono::nanoseconds>(std::chrono::hours(1)); };
  return clocks;
}

TEST(SeedCopyBlocking, OpensThePeriodCopiesSavesAndRedates) {
  Installations at;
  at.official("game/a.bin", "alpha");
  const std::vector<ReleaseFile> needed{tree::file("game/a.bin", "alpha"), tree::file("game/b.bin", "beta")};
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000));
  const std::uint64_t now_ns = 1'750'000'000'000'000'000;
  auto live = std::make_shared<Live>(true);

  auto got = seed_copy_blocking(at.beta, at.main, at.work, needed, at.index(), state::State{}, live, fixed_clock(now));

  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->needed, std::vector<ReleaseFile>{needed[1]});
  EXPECT_EQ(got->state.files.size(), 1u);
  EXPECT_EQ(state::State::load(at.beta).files, got->state.files);
  // The two expected values lie one second apart: 1,749,999,999 s and 1,750,000,000 s, written in
  // nanoseconds.
  EXPECT_EQ(writes::read(at.beta), writes::Journal::present({now_ns - 1'000'000'000, now_ns}));
  EXPECT_EQ(live->scan_counters()->files.load(), 1u);
  EXPECT_EQ(live->scan_counters()->bytes.load(), 5u);
}

TEST(SeedCopyBlocking, UnwritableFolderIsTheGameHoldingItsFiles) {
  Installations at;
  std::filesystem::permissions(at.root.path(), std::filesystem::perms(0755));
  at.official("game/a.bin", "alpha");
  const seed::Index index = at.index();
  // Drops the work folder too, then leaves an empty beta in which nothing can be created.
  std::filesystem::remove_all(at.beta);
  std::filesystem::create_directories(at.beta);
  std::filesystem::permissions(at.beta, std::filesystem::perms(0555));

  const int status = update_test::unprivileged(at.beta, [&] {
    auto live = std::make_shared<Live>(true);
    auto got = seed_copy_blocking(at.beta, at.main, at.work, {tree::file("game/a.bin", "alpha")}, index, state::State{}, live);
    if (got.has_value()) return 1;
    if (!UpdateError::from(got.error()).is<UpdateError::GameOpen>()) return 2;
    // The write period has to open before the first copy, so a refusal there leaves the counters
    // at zero.
    if (live->scan_counters()->files.load() != 0) return 3;  // nothing was tried
    return 0;
  });
  std::filesystem::permissions(at.beta, std::filesystem::perms(0755));
  EXPECT_EQ(status, 0);
}

TEST(SeedCopy, FullDiskLeavesTheFileNeededAndNoPartBehind) {
  Installations at;
  // 2 MiB, twice the size of the file system mounted below, so the copy must run out of space
  // partway.
  const std::string big(2 << 20, 'x');
  at.official("game/big.bin", big);
  const seed::Index index = at.index();

  const int status = tree::in_small_tmpfs(at.beta, 1 << 20, [&] {
    // The mount covers beta, so the work folder made by the constructor is no longer visible and
    // has to be created again.
    std::filesystem::create_directories(at.work);
    update_test::LogCapture log(kSeedTarget);
    state::State state;
    auto counters = std::make_shared<ScanCounters>();
    const std::vector<ReleaseFile> needed{tree::file("game/big.bin", big)};
    if (seed::copy(at.main, at.beta, at.work, needed, index, state, counters) != needed) return 1;
    const auto lines = log.lines();
    if (lines.size() != 1 || lines[0].find("error=No space left on device") == std::string::npos) return 2;
    if (!tree::names_in(at.work).empty() || !state.files.empty()) return 3;

    // With the disk full, even the write period cannot open: the update fails as a full disk.
    try {
      // The failed copy gave its space back, so the disk must be filled again. A whole MiB is not
      // expected to fit, and the exception is ignored because only the used space matters.
      tree::put(at.beta, "filler", std::string(1 << 20, 'f'));
    } catch (const std::exception&) {}
    auto live = std::make_shared<Live>(true);
    auto got = seed_copy_blocking(at.beta, at.main, at.work, needed, index, state::State{}, live);
    if (got.has_value()) return 4;
    if (!UpdateError::from(got.error()).is<UpdateError::DiskFull>()) return 5;
    return 0;
  });
  if (status == tree::kNoTmpfs) GTEST_SKIP() << "no private tmpfs can be mounted here";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace launcher_lib::update
