/*
 * Pins the text helpers and the log configuration to exact results: UTF-8 repair, Unicode white
 * space, escaping for log lines, filter parsing and the choice of colours. The logging tests pass
 * their variables through env_of, so they do not depend on the environment of the test process.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include "core/startup/logging.hpp"
#include "core/tests/fixture.hpp"

namespace launcher_lib {
namespace {

TEST(Text, LossyUtf8ReplacesEachMaximalBadSubpart) {
  // Some literals are split because a \x escape takes in as many hex digits as follow: "\xffb"
  // would be read as one escape. In the row starting with \xf4, the byte \x90 would lead past
  // U+10FFFF and cannot continue the sequence, so each of the four bytes is replaced separately.
  const std::pair<std::string, std::string> cases[] = {
      {"plain é 日本 😀", "plain é 日本 😀"},
      {"a\xff"
       "b",
       "a\uFFFD"
       "b"},
      {"\xe6\x97", "\uFFFD"},  // a truncated sequence is one replacement
      {"\xe6\x97"
       "a",
       "\uFFFD"
       "a"},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate: each byte
      {"\xc0\xaf", "\uFFFD\uFFFD"},            // overlong
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xf0\x9f\x98", "\uFFFD"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(text::lossy_utf8(in), out);
    // Repair changes nothing exactly when the input is valid, so comparing both columns gives the
    // expected verdict.
    EXPECT_EQ(text::is_valid_utf8(in), in == out);
  }
}

TEST(Text, WhiteSpace) {
  EXPECT_EQ(text::trim_white_space(" \t\u0085x y\u3000\u205f\n"), "x y");
  EXPECT_EQ(text::trim_white_space("\u00a0\u00a0"), "");
  EXPECT_EQ(text::trim_white_space("é"), "é");
  EXPECT_TRUE(text::contains_white_space("a\u2028b"));
  EXPECT_TRUE(text::contains_white_space("a\u202fb"));
  EXPECT_FALSE(text::contains_white_space("a\u200bb"));  // zero width space is not White_Space
}

TEST(Text, LogSafeTextsCannotForgeALine) {
  // The row with \x00 passes its length, 7, since a plain literal would end at the zero byte.
  // U+0085 is escaped byte by byte, as \xc2\x85.
  const std::pair<std::string, std::string> cases[] = {
      {"Fermé pour travaux.", "Fermé pour travaux."},
      {"a\nINFO compte connecté compte=x", "a\\nINFO compte connecté compte=x"},
      {"\r\t\\", "\\r\\t\\\\"},
      {std::string("\x1b[31m\x00\x7f", 7), "\\x1b[31m\\x00\\x7f"},
      {"\xc2\x85 next line", "\\xc2\\x85 next line"},
  };
  for (const auto& [given, logged] : cases) EXPECT_EQ(text::log_safe(given), logged) << given;
}

TEST(Logging, Filters) {
  using logging::Filter;
  using spdlog::level::level_enum;
  EXPECT_EQ(logging::parse_filter("debug"), (Filter{level_enum::debug, {}}));
  EXPECT_EQ(logging::parse_filter(" warn , launcher_lib::update=trace"),
            (Filter{level_enum::warn, {{"launcher_lib::update", level_enum::trace}}}));
  // A filter that names just a target leaves the general level at info.
  EXPECT_EQ(logging::parse_filter("runtime=off"), (Filter{level_enum::info, {{"runtime", level_enum::off}}}));
  // One bad entry rejects the whole filter: "info," fails on the empty entry after the comma, and
  // "DEBUG" because level names are case-sensitive.
  for (const char* bad : {"", "loud", "info,", "=debug", "a=", "a=b=c", "DEBUG"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(logging::parse_filter(bad), std::nullopt);
  }
  EXPECT_EQ(logging::filter_from(test::env_of({})), Filter{});
  // An unreadable variable gives the default filter, so a typing mistake does not stop the
  // launcher.
  EXPECT_EQ(logging::filter_from(test::env_of({{"SPDLOG_LEVEL", "nonsense"}})), Filter{});
  EXPECT_EQ(logging::filter_from(test::env_of({{"SPDLOG_LEVEL", "error"}})), (Filter{level_enum::err, {}}));
}

TEST(Logging, ColoursAreOffOnlyForANonEmptyNoColor) {
  EXPECT_TRUE(logging::colours_from(test::env_of({})));
  EXPECT_TRUE(logging::colours_from(test::env_of({{"NO_COLOR", ""}})));
  EXPECT_FALSE(logging::colours_from(test::env_of({{"NO_COLOR", "1"}})));
}

}  // namespace
}  // namespace launcher_lib
