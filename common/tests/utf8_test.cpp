/*
 * Tests the UTF-8 helpers from the single sequence up to whole texts. A table fixes what
 * utf8_sequence reports at the front of a text, a sweep encodes the code points up to U+10FFFF and
 * decodes them again, and the last test checks how ill-formed bytes are replaced by U+FFFD.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace common {
namespace {

struct SequenceCase {
  std::string_view name;
  std::string_view bytes;
  // The first number is the length of a well-formed sequence, or 0 for an ill-formed one. The
  // second is how many bytes it takes up: E6 97 followed by "a" gives {0, 2}, since two bytes were
  // a possible start.
  Utf8Sequence expected;  // at the front of `bytes`
};

// The edges of each form: the first and last value of each width, the second
// byte's narrowed ranges, and each way a sequence can be cut or broken.
constexpr SequenceCase kSequences[] = {
    {"nul", {"\0", 1}, {1, 1}},
    {"last one-byte", "\x7F", {1, 1}},
    {"first two-byte, U+0080", "\xC2\x80", {2, 2}},
    {"last two-byte, U+07FF", "\xDF\xBF", {2, 2}},
    {"first three-byte, U+0800", "\xE0\xA0\x80", {3, 3}},
    {"last before the surrogates, U+D7FF", "\xED\x9F\xBF", {3, 3}},
    {"first after the surrogates, U+E000", "\xEE\x80\x80", {3, 3}},
    {"last three-byte, U+FFFF", "\xEF\xBF\xBF", {3, 3}},
    {"first four-byte, U+10000", "\xF0\x90\x80\x80", {4, 4}},
    {"last, U+10FFFF", "\xF4\x8F\xBF\xBF", {4, 4}},
    {"only the front is read", "a\xFF", {1, 1}},
    {"lone continuation byte", "\x80", {0, 1}},
    {"overlong two-byte lead C0", "\xC0\xAF", {0, 1}},
    {"overlong two-byte lead C1", "\xC1\xBF", {0, 1}},
    {"overlong three-byte", "\xE0\x9F\xBF", {0, 1}},
    {"overlong four-byte", "\xF0\x8F\xBF\xBF", {0, 1}},
    {"first surrogate", "\xED\xA0\x80", {0, 1}},
    {"last surrogate", "\xED\xBF\xBF", {0, 1}},
    {"above U+10FFFF", "\xF4\x90\x80\x80", {0, 1}},
    {"lead F5", "\xF5\x80\x80\x80", {0, 1}},
    {"lead FF", "\xFF", {0, 1}},
    {"two-byte cut short", "\xC3", {0, 1}},
    {"three-byte cut after two", "\xE6\x97", {0, 2}},
    {"four-byte cut after three", "\xF0\x9F\x98", {0, 3}},
    {"three-byte broken at the third",
     "\xE6\x97"
     "a",
     {0, 2}},
    {"four-byte broken at the fourth",
     "\xF0\x9F\x98"
     "a",
     {0, 3}},
    {"four-byte broken at the second",
     "\xF0"
     "a",
     {0, 1}},
};

TEST(Utf8, SequenceAtTheFront) {
  for (const auto& c : kSequences) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_sequence(c.bytes), c.expected);
    // Each entry holds one sequence or a fault, so the text is valid just when the front sequence
    // spans it: "a" then FF has length 1 but two bytes, and must be refused.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.expected.length == c.bytes.size());
  }
}

// Every scalar value goes there and back, and the encodings of the surrogates
// (which are no scalar values) are refused.
TEST(Utf8, EveryCodePointRoundTrips) {
  std::string bytes;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    bytes.clear();
    append_utf8(bytes, cp);
    const Utf8Sequence sequence = utf8_sequence(bytes);
    // The surrogates skip the decoding below, which is handed the sequence's length, here 0.
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      ASSERT_EQ(sequence.length, 0u) << std::hex << static_cast<unsigned>(cp);
      continue;
    }
    ASSERT_EQ(sequence.length, bytes.size()) << std::hex << static_cast<unsigned>(cp);
    ASSERT_EQ(decode_utf8(bytes, sequence.length), cp);
  }
}

// ED A0 fails at its second byte, so ED, A0 and 80 are replaced one by one, giving three U+FFFD.
// F0 9F 98 is a good start cut short, so its three bytes share one, and the F0 after it begins a
// new sequence.
TEST(Utf8, LossyReplacesEachMaximalSubpartOnce) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", ""},
      {"plain é 日本 😀", "plain é 日本 😀"},
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},
      {"\xE6\x97", "\uFFFD"},
      {"\xE6\x97"
       "a\xE6\x97",
       "\uFFFD"
       "a\uFFFD"},
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", "\uFFFD😀"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\x80\x80", "\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(lossy_utf8(c.in), c.out);
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.in)));
  }
}

}  // namespace
}  // namespace common
