/*
 * Checks how an update's progress is worked out and how the main and beta copies are described.
 * Live keeps a stored record next to atomic counters: workers add to the counters, with_record,
 * scanning and set_totals change the record, and snapshot() merges the two according to the phase.
 * While downloading, snapshot() also takes the speed samples, so the order of clock moves and
 * snapshot calls matters in those tests. They pass in a clock moved by hand, which makes the rates
 * exact.
 */
#include "update/live.hpp"
#include "update/updater.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "update_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using launcher_lib::http::Http;
using launcher_lib::update::LauncherNotice;
using launcher_lib::update::Live;
using launcher_lib::update::Outcome;
using launcher_lib::update::Phase;
using launcher_lib::update::Progress;
using launcher_lib::update::round_saturating;
using launcher_lib::update::UpdateError;
using launcher_lib::update::Updater;

class UpdaterTest : public ::testing::Test {
protected:
  // Declared before http, which is built on its executor and must be destroyed first. Nothing runs
  // this context; these tests only look at values.
  boost::asio::io_context io;
  Http http = Http::shared_client(io.get_executor());
};

TEST_F(UpdaterTest, AddressesLoseEveryTrailingSlashAndNothingElse) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Only slashes at the end go, however many there are: the double one inside "a//b" stays, and
  // "///" is used up entirely.
  const Case cases[] = {
      {"https://jeu.example", "https://jeu.example"},
      {"https://jeu.example/", "https://jeu.example"},
      {"https://jeu.example//", "https://jeu.example"},
      {"https://jeu.example/a/b/", "https://jeu.example/a/b"},
      {"https://jeu.example/a//b", "https://jeu.example/a//b"},
      {"///", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The same text is given as base and as site, to show that both are trimmed alike.
    const Updater u = Updater::make(http, c.in, c.in, "/games/avorane");
    EXPECT_EQ(u.base, c.out) << c.in;
    EXPECT_EQ(u.site, c.out) << c.in;
  }
}

TEST_F(UpdaterTest, TheMainCopyAndTheBetaCopy) {
  const Updater main = Updater::make(http, "https://jeu.example/", "https://site.example/", "/games/avorane");
  EXPECT_EQ(main.dir, "/games/avorane");
  EXPECT_FALSE(main.official);
  EXPECT_FALSE(main.bundle);
  EXPECT_FALSE(main.is_beta());
  EXPECT_EQ(main.platform, "macos-x86_64");

  const Updater beta = Updater::beta(http, "https://jeu.example/", "https://site.example", "/games/avorane");
  // The beta copy lives in a "beta" folder inside the directory it was given, and official keeps
  // that directory. The main copy leaves official unset.
  EXPECT_EQ(beta.dir, std::filesystem::path("/games/avorane/beta"));
  EXPECT_EQ(beta.official, std::filesystem::path("/games/avorane"));
  EXPECT_FALSE(beta.bundle);
  EXPECT_TRUE(beta.is_beta());
  EXPECT_EQ(beta.base, "https://jeu.example");
  EXPECT_EQ(beta.site, "https://site.example");
  EXPECT_EQ(beta.platform, "macos-x86_64");
}

TEST_F(UpdaterTest, UnsupportedFailsTheMainCopyAndEndsTheBetaCopyQuietly) {
  update_test::LogCapture log("launcher_lib::update");
  const Updater main = Updater::make(http, "https://jeu.example", "https://site.example", "/games/avorane");
  // The same situation gives two results: an error for the main copy, an ordinary NotPublished
  // outcome for the beta copy.
  const auto failed = main.unsupported();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<UpdateError::Unsupported>());
  EXPECT_EQ(failed.error().text(), "Avorane n'est pas encore publié pour cet ordinateur (macos-x86_64).");
  // Checked before the beta call, because one capture collects the lines of both.
  EXPECT_TRUE(log.lines().empty());

  const Updater beta = Updater::beta(http, "https://jeu.example", "https://site.example", "/games/avorane");
  const auto ended = beta.unsupported();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->is<Outcome::NotPublished>());
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"info|version de test pas publiée pour cet ordinateur plateforme=macos-x86_64"});
}

// A steady clock the test moves by hand.
struct FakeClock {
  // Held by shared pointer so that the function handed to Live reads the same time the test moves
  // later. Starting at 1000 s leaves room to step back without going below the clock's zero.
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} + 1000s);
  launcher_lib::update::SteadyClock fn() const {
    return [now = now] { return *now; };
  }
  // Can be const because it changes the time pointed to, not the pointer.
  void advance(std::chrono::steady_clock::duration d) const { *now += d; }
  void set_back(std::chrono::steady_clock::duration d) const { *now -= d; }
};

// Resets the stored record only. The atomic counters and the speed average carry over, which the
// test of a restarting counter depends on.
void start_downloading(Live& live, std::uint64_t total, std::uint64_t files) {
  live.with_record([&](Progress& p) {
    p.phase = Phase::Downloading;
    p.total = total;
    p.filesTotal = files;
    p.done = 0;
    p.filesDone = 0;
  });
}

TEST(Live, StartsAsTheFirstRecordOfARun) {
  Live live(true);
  EXPECT_EQ(live.snapshot(), Progress::initial(true));
  EXPECT_EQ(live.scan_counters()->bytes.load(), 0u);
  EXPECT_EQ(live.download_bytes().load(), 0u);
  EXPECT_EQ(live.download_files().load(), 0u);
}

TEST(Live, ScanningAndTotalsChangeOnlyTheirFields) {
  Live live(false);
  // Arbitrary non-zero values, so that a scanning() or set_totals() that reset them would be
  // noticed.
  live.with_record([](Progress& p) {
    p.done = 7;
    p.speed = 9;
  });
  live.scanning("1.4.0", LauncherNotice{.latest = "0.5.0", .download = "https://s/d", .required = false});
  Progress expected = Progress::initial(false);
  expected.phase = Phase::Scanning;
  expected.version = "1.4.0";
  expected.launcher = LauncherNotice{.latest = "0.5.0", .download = "https://s/d", .required = false};
  expected.done = 7;
  expected.speed = 9;
  EXPECT_EQ(live.record(), expected);

  const std::vector<distribution::ReleaseFile> files(3);
  // Only the number of files is taken from the list; the byte total is the one passed in, not a
  // sum over the files.
  live.set_totals(12345, files);
  expected.total = 12345;
  expected.filesTotal = 3;
  EXPECT_EQ(live.record(), expected);

  // A missing notice clears the earlier one instead of keeping it, while the totals set above
  // stay.
  live.scanning("1.5.0", std::nullopt);
  expected.version = "1.5.0";
  expected.launcher.reset();
  EXPECT_EQ(live.record(), expected);
}

TEST(Live, ScanAndCopyPhasesShowTheScanCounters) {
  Live live(false);
  live.scanning("1", std::nullopt);
  live.set_totals(1000, std::size_t{10});
  live.scan_counters()->bytes += 400;
  live.scan_counters()->files += 4;
  live.download_bytes() += 999;  // not the scan's
  Progress p = live.snapshot();
  EXPECT_EQ(p.done, 400u);
  EXPECT_EQ(p.filesDone, 4u);
  EXPECT_EQ(p.speed, 0u);
  EXPECT_FALSE(p.etaSecs);

  // Copying goes on with the same counters as the scan, so one more byte gives 401, not 1.
  live.with_record([](Progress& r) { r.phase = Phase::Copying; });
  live.scan_counters()->bytes += 1;
  EXPECT_EQ(live.snapshot().done, 401u);

  // Other phases: the record as stored, counters ignored.
  live.with_record([](Progress& r) {
    r.phase = Phase::Installing;
    r.done = 3;
  });
  // The scan counters still hold 401 bytes and 4 files, but in this phase the stored 3 and 0 are
  // what shows.
  p = live.snapshot();
  EXPECT_EQ(p.done, 3u);
  EXPECT_EQ(p.filesDone, 0u);
}

TEST(Live, ThreadsAddToTheCountersWithoutLosingAny) {
  Live live(false);
  std::vector<std::thread> threads;
  auto counters = live.scan_counters();
  // Four threads of 10000 rounds: 4 x 10000 x 3 = 120000 bytes and 40000 files. Additions that
  // were not atomic could overwrite each other and fall short.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([counters, &live] {
      for (int i = 0; i < 10000; ++i) {
        counters->bytes.fetch_add(3);
        counters->files.fetch_add(1);
        live.download_bytes().fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counters->bytes.load(), 120000u);
  EXPECT_EQ(counters->files.load(), 40000u);
  EXPECT_EQ(live.download_bytes().load(), 40000u);
}

TEST(Live, DownloadDoneNeverExceedsTheTotal) {
  for (Phase phase : {Phase::Launcher, Phase::Downloading}) {
    Live live(false);
    live.with_record([&](Progress& p) {
      p.phase = phase;
      p.total = 100;
    });
    // 250 bytes against a total of 100: the display stops at 100. The file count has no such cap
    // here, as no file total was set and 2 still shows.
    live.download_bytes() += 250;
    live.download_files() += 2;
    const Progress p = live.snapshot();
    EXPECT_EQ(p.done, 100u);
    EXPECT_EQ(p.filesDone, 2u);
  }
}

TEST(Live, NoSpeedBeforeHalfASecondThenTheFirstSampleIsTheRate) {
  FakeClock clock;
  Live live(false, clock.fn());
  start_downloading(live, 10'000, 1);
  live.download_bytes() += 1000;
  // One millisecond short of the first sample, so the bytes already counted give no speed yet.
  clock.advance(499ms);
  Progress p = live.snapshot();
  EXPECT_EQ(p.speed, 0u);
  EXPECT_FALSE(p.etaSecs);

  clock.advance(1ms);  // exactly 0.5 s after the start
  p = live.snapshot();
  EXPECT_EQ(p.done, 1000u);
  EXPECT_EQ(p.speed, 2000u);  // 1000 bytes in 0.5 s
  EXPECT_EQ(p.etaSecs, 5u);   // 9000 / 2000 = 4.5, halves away from zero

  // Under 0.5 s since that sample: nothing changes, the average is reported.
  live.download_bytes() += 5000;
  // The bytes shown are current even without a new sample, so the estimate falls from 5 s to 2 s
  // at an unchanged speed.
  clock.advance(100ms);
  p = live.snapshot();
  EXPECT_EQ(p.speed, 2000u);
  EXPECT_EQ(p.etaSecs, 2u);  // (10000 - 6000) / 2000

  // One second after that sample: 5000 bytes in 1 s, blended 0.7 / 0.3.
  clock.advance(900ms);
  p = live.snapshot();
  const double rate = 5000.0 / 1.0;
  // 0.7 x 2000 + 0.3 x 5000 = 2900 bytes per second. The 4000 bytes left then take about 1.38 s,
  // rounded to 1.
  const double average = 0.7 * 2000 + 0.3 * rate;
  EXPECT_EQ(p.speed, static_cast<std::uint64_t>(std::llround(average)));
  EXPECT_EQ(p.etaSecs, static_cast<std::uint64_t>(std::llround(4000 / average)));
}

TEST(Live, ACounterThatRestartsLowerDecaysTheAverage) {
  FakeClock clock;
  Live live(false, clock.fn());
  live.with_record([](Progress& p) {
    p.phase = Phase::Launcher;
    p.total = 1'000'000;
  });
  live.download_bytes() += 10'000;
  clock.advance(1s);
  EXPECT_EQ(live.snapshot().speed, 10'000u);

  // The game downloads start their own count from 0.
  start_downloading(live, 1'000'000, 5);
  // Below the 10000 seen at the last sample. An unsigned difference would wrap to a huge rate, so
  // a drop has to count as no bytes.
  live.download_bytes().store(2'000);
  clock.advance(1s);
  EXPECT_EQ(live.snapshot().speed, 7'000u);  // 0 bytes counted: 0.7 x 10000
  // The drop also moved the starting point down to 2000, so this second measures 9000 - 2000 =
  // 7000 bytes.
  live.download_bytes().store(9'000);
  clock.advance(1s);
  EXPECT_EQ(live.snapshot().speed, 7'000u);  // 0.7 x 7000 + 0.3 x 7000
}

TEST(Live, AClockThatGoesBackTakesNoSample) {
  FakeClock clock;
  Live live(false, clock.fn());
  start_downloading(live, 100, 1);
  live.download_bytes() += 50;
  // The time is now 10 s before the start. Dividing by that negative span would make no sense, so
  // the 50 bytes wait for a later sample.
  clock.set_back(10s);
  const Progress p = live.snapshot();
  EXPECT_EQ(p.speed, 0u);
  EXPECT_FALSE(p.etaSecs);
}

TEST(Live, NoEstimateAtOneBytePerSecondOrLess) {
  FakeClock clock;
  Live live(false, clock.fn());
  start_downloading(live, 100, 1);
  live.download_bytes() += 1;
  clock.advance(1s);
  Progress p = live.snapshot();
  EXPECT_EQ(p.speed, 1u);
  EXPECT_FALSE(p.etaSecs);  // average exactly 1.0

  live.download_bytes() += 2;  // rate 2: average 0.7 + 0.6 = 1.3
  clock.advance(1s);
  p = live.snapshot();
  // The average of 1.3 is shown as 1, the same as before, yet now there is an estimate: the limit
  // is tested on the average before rounding. 100 - 3 = 97 bytes at 1.3 per second is about 74.6
  // s, so 75.
  EXPECT_EQ(p.speed, 1u);
  EXPECT_EQ(p.etaSecs, static_cast<std::uint64_t>(std::llround(97 / 1.3)));
}

TEST(Live, RoundingIsHalfAwayFromZeroAndSaturates) {
  struct Case {
    double in;
    std::uint64_t out;
  };
  // 2.5 giving 3 rules out rounding halves to even, and 2^63 rules out passing through a signed
  // integer. Negative values and NaN give 0. From 2^64 up the result is the maximum, which needs a
  // check before the cast, since converting a double outside the range is undefined.
  const Case cases[] = {
      {0.0, 0},
      {0.49999, 0},
      {0.5, 1},
      {1.5, 2},
      {2.5, 3},
      {2.4999, 2},
      {-0.5, 0},
      {-3.0, 0},
      {std::nan(""), 0},
      {9223372036854775808.0, 9223372036854775808ULL},
      {18446744073709549568.0, 18446744073709549568ULL},  // the largest double below 2^64
      {18446744073709551616.0, std::numeric_limits<std::uint64_t>::max()},
      {1e300, std::numeric_limits<std::uint64_t>::max()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Case& c : cases) EXPECT_EQ(round_saturating(c.in), c.out) << c.in;
}

}  // namespace
