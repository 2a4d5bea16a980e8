#include "power/boot_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace std::chrono_literals;
using power::BootInstant;

TEST(KernBoottime, ReadsTheBootInstantOrNothing) {
  struct Case {
    std::string output;
    std::optional<BootInstant> boot;
  };
  const Case cases[] = {
      {"{ sec = 1700000000, usec = 250000 } Tue Nov 14 22:13:20 2023\n", BootInstant{1700000000, 250000}},
      {"{sec=1,usec=2}", BootInstant{1, 2}},
      {"{ usec = 7, sec = 3 }", BootInstant{3, 7}},               // any order
      {"{ sec = +5, usec = +0 }", BootInstant{5, 0}},             // a leading "+"
      {"{ sec = 10, usec = 2500000 }", BootInstant{12, 500000}},  // microseconds carried
      {"{ sec = 1, usec = 2, extra = 99 }", BootInstant{1, 2}},   // other keys ignored
      {"{ sec = 1, usec = 2, sec = 4 }", BootInstant{4, 2}},      // the last one kept
      {"before { sec = 1, usec = 2 } after } { sec = 3 }", BootInstant{1, 2}},
      {"{ sec = 9223372036854775807, usec = 999999 }", BootInstant{9223372036854775807LL, 999999}},
      {"{ sec = 1700000000 } Tue Nov 14 22:13:20 2023", std::nullopt},  // no usec
      {"{ usec = 1 }", std::nullopt},                                   // no sec
      {"{ sec = 1700000000, usec = -250000 }", std::nullopt},           // negative
      {"{ sec = 1, usec = }", std::nullopt},                            // empty value
      {"{ sec = 1, usec = + }", std::nullopt},                          // a lone sign
      {"{ sec = 1, usec = 2x }", std::nullopt},
      {"{ sec = 1.5, usec = 2 }", std::nullopt},
      {"{ sec = 1, usec = 2, extra = abc }", std::nullopt},             // every value a number
      {"{ sec = 1, usec = 2, extra }", std::nullopt},                   // a piece without "="
      {"{ sec = 1, usec = 2, }", std::nullopt},                         // an empty last piece
      {"{ sec = 1, usec = 18446744073709551616 }", std::nullopt},       // beyond 64 bits
      {"{ sec = 9223372036854775808, usec = 0 }", std::nullopt},        // beyond a signed count
      {"{ sec = 9223372036854775807, usec = 1000000 }", std::nullopt},  // the carry overflows
      {"sec = 1, usec = 2", std::nullopt},                              // no braces
      {"{ sec = 1, usec = 2", std::nullopt},                            // no closing brace
      {"} sec = 1, usec = 2 {", std::nullopt},
      {"{ sec = 1, usec = 2 } \xff", std::nullopt},  // not UTF-8
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(power::parse_kern_boottime(c.output), c.boot) << c.output;
}

TEST(ProcStat, ReadsTheBtimeLine) {
  EXPECT_EQ(power::parse_proc_stat_btime("cpu  1 2 3\nintr 5\nctxt 9\nbtime 1714550000\nprocesses 7\n"),
            (BootInstant{1714550000, 0}));
  EXPECT_EQ(power::parse_proc_stat_btime("btime 12"), (BootInstant{12, 0}));
  EXPECT_EQ(power::parse_proc_stat_btime("cpu 1\n"), std::nullopt);
  EXPECT_EQ(power::parse_proc_stat_btime("xbtime 12\n"), std::nullopt);
  EXPECT_EQ(power::parse_proc_stat_btime("btime -12\n"), std::nullopt);
}

TEST(Uptime, IsNowMinusTheBootInstantWhenThatLiesInThePast) {
  const auto now = std::chrono::system_clock::time_point(1700000100s + 500ms);
  EXPECT_EQ(power::uptime_at(BootInstant{1700000000, 250000}, now), std::chrono::nanoseconds(100250000000));
  EXPECT_EQ(power::uptime_at(BootInstant{1700000100, 500000}, now), std::chrono::nanoseconds(0));
  EXPECT_EQ(power::uptime_at(BootInstant{1700000100, 500001}, now), std::nullopt);  // in the future
  EXPECT_EQ(power::uptime_at(BootInstant{9223372036854775807LL, 0}, now), std::nullopt);
}

// The real source of this machine: without it every run after a write period
// would be judged interrupted.
TEST(Uptime, TheSystemGivesAStableBootInstantInThePast) {
  const auto first_now = std::chrono::system_clock::now();
  const auto first = power::uptime();
  ASSERT_TRUE(first);
  const auto boot_first = first_now - *first;
  const auto second_now = std::chrono::system_clock::now();
  const auto second = power::uptime();
  ASSERT_TRUE(second);
  const auto boot_second = second_now - *second;

  EXPECT_GT(*first, 0ns);
  EXPECT_GE(*second, *first);
  EXPECT_LT(boot_first, first_now);
  EXPECT_GT(boot_first, std::chrono::system_clock::time_point(946684800s));  // after 2000
  // Two readings name the same instant (give or take the reading itself).
  const auto drift = boot_second > boot_first ? boot_second - boot_first : boot_first - boot_second;
  EXPECT_LT(drift, 1s);

  // The kernel's printed boot instant agrees to the second.
  std::ifstream stat("/proc/stat");
  std::stringstream text;
  text << stat.rdbuf();
  if (const auto btime = power::parse_proc_stat_btime(text.str())) {
    const auto printed = std::chrono::system_clock::time_point(std::chrono::seconds(btime->sec));
    const auto gap = printed > boot_first ? printed - boot_first : boot_first - printed;
    EXPECT_LT(gap, 2s);
  }
}

}  // namespace
