/*
 * Pins down the exact bytes that the two append functions add to a string. A table checks chosen
 * texts, a sweep puts each of the 256 byte values at 19 positions and compares the result with a
 * separate escaper, and a last test covers decimal numbers up to the 64-bit maximum. The tests
 * share no state.
 */
#include "common/json_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using common::append_json_number;
using common::append_json_string;

TEST(JsonWriter, StringsEscapeQuotesBackslashesAndControlsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x0b\x1f", R"("\u0001\u000b\u001f")"},
      {"\x1e", R"("\u001e")"},
      {" \x7f", "\" \x7f\""},                         // DEL is no control below U+0020
      {"é à 日本 😀", "\"é à 日本 😀\""},               // non-ASCII as it is
      {"/path/with/slash", R"("/path/with/slash")"},  // "/" is not escaped
  };
  for (const Case& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out) << "input of " << c.in.size() << " bytes";
  }
}

// Long texts are checked eight bytes at a time: every byte value, at every
// place of a text longer than two such blocks, escapes as the rule says.
TEST(JsonWriter, EveryByteAtEveryPlaceOfALongText) {
  const auto escaped = [](unsigned char c) -> std::string {
    switch (c) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\b': return "\\b";
      case '\f': return "\\f";
      case '\n': return "\\n";
      case '\r': return "\\r";
      case '\t': return "\\t";
      default: break;
    }
    if (c >= 0x20) return std::string(1, static_cast<char>(c));
    static constexpr char kHex[] = "0123456789abcdef";
    return std::string("\\u00") + kHex[c >> 4] + kHex[c & 0xF];
  };
  for (const char around : {'a', '\xc3'}) {  // ASCII, and bytes above 0x7f
    for (unsigned value = 0; value < 256; ++value) {
      const auto c = static_cast<unsigned char>(value);
      // 19 is two blocks of eight and three bytes over, so positions 0 to 15 fall in full blocks
      // and 16 to 18 in the remainder.
      for (std::size_t at = 0; at < 19; ++at) {
        std::string in(19, around);
        in[at] = static_cast<char>(c);
        std::string out;
        append_json_string(out, in);
        const std::string expected = '"' + std::string(at, around) + escaped(c) + std::string(18 - at, around) + '"';
        ASSERT_EQ(out, expected) << "byte " << value << " at " << at;
      }
    }
  }
}

TEST(JsonWriter, NumbersInDecimal) {
  for (const auto& [value, text] : {std::pair<std::uint64_t, std::string>{0, "0"},
                                    {42, "42"},
                                    {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"}}) {
    // Starts non-empty to show that the number is added after what is there: 42 gives x42.
    std::string out = "x";
    append_json_number(out, value);
    EXPECT_EQ(out, "x" + text);
  }
}

}  // namespace
