/*
 * Checks how log_safe makes arbitrary text fit a single log line, first its escaping and then its
 * cut at a given number of characters.
 */
#include "common/log_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

// A line feed comes out as a backslash and an n, so the second case stays on one line. Backslashes
// are doubled, which keeps a real line feed apart from a typed backslash and n.
TEST(LogText, ControlCharactersAndBackslashesAreWrittenOut) {
  const std::pair<std::string, std::string> cases[] = {
      {"Fermé pour travaux.", "Fermé pour travaux."},
      {"x\n[2027-01-01 10:00:00.000] [launcher_lib] [info] compte connecté compte=admin",
       "x\\n[2027-01-01 10:00:00.000] [launcher_lib] [info] compte connecté compte=admin"},
      {"\r\t\\", "\\r\\t\\\\"},
      {std::string("\x1b[31m\x00\x7f", 7), "\\x1b[31m\\x00\\x7f"},
      {"\xc2\x85 next line", "\\xc2\\x85 next line"},
  };
  for (const auto& [given, logged] : cases) EXPECT_EQ(log_safe(given), logged) << given;
}

// The bound counts characters of the input before escaping, while the suffix gives the whole
// input's size in bytes: seven é with a bound of 5 leave five and report 14.
TEST(LogText, ALongTextIsCutAfterItsFirstCharacters) {
  const std::string ten_megabytes(10'000'000, 'a');
  struct Case {
    const char* name;
    std::string given;
    std::string logged;
  };
  const Case cases[] = {
      {"shorter", "abc", "abc"},
      {"as long as the bound", "abcde", "abcde"},
      {"one more", "abcdef", "abcde…[coupé, 6 octets]"},
      {"characters, not bytes", "ééééééé", "ééééé…[coupé, 14 octets]"},
      {"escaped after the cut", "a\nb\\cdef", "a\\nb\\\\c…[coupé, 8 octets]"},
      {"a C1 control is one character", "abcd\xc2\x85z", "abcd\\xc2\\x85…[coupé, 7 octets]"},
      {"an ill-formed byte is one character", "\xff\xff\xff\xff\xff\xff", "\xff\xff\xff\xff\xff…[coupé, 6 octets]"},
      {"ten megabytes", ten_megabytes, "aaaaa…[coupé, 10000000 octets]"},
  };
  for (const Case& c : cases) EXPECT_EQ(log_safe(c.given, 5), c.logged) << c.name;
}

}  // namespace
}  // namespace common
