// UTF-8 as the whole program reads it: well-formed sequences only (no
// overlong forms, no surrogates, nothing above U+10FFFF), one rule for every
// check, repair and decoding of text.
//
//   utf8_sequence("\xC3\xA9t\xC3\xA9")   // {2, 2}: "é"
//   utf8_sequence("\xE2\x82")            // {0, 2}: cut short; both bytes are one bad subpart
//   lossy_utf8("a\xFF" "b")               // "a\uFFFD" "b"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// U+FFFD, which stands for an ill-formed part of a text.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// What stands at the front of some bytes.
struct Utf8Sequence {
  // The length (1 to 4) of the well-formed sequence there, or 0 when there is none.
  std::size_t length = 0;
  // The bytes it covers: its length when well-formed, else the length of its
  // maximal subpart (at least 1), which one replacement character stands for
  // (the Unicode recommendation).
  std::size_t covered = 0;

  bool operator==(const Utf8Sequence&) const = default;
};

// The sequence at the front of `bytes`, which must not be empty.
constexpr Utf8Sequence utf8_sequence(std::string_view bytes) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, 1};
  std::size_t width = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {0, 1};
  }
  for (std::size_t i = 1; i < width; ++i) {
    if (i >= bytes.size()) return {0, i};
    const unsigned char next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return {0, i};
  }
  return {width, width};
}

// The code point of the well-formed sequence of `length` bytes at the front of `bytes`.
constexpr char32_t decode_utf8(std::string_view bytes, std::size_t length) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i])); };
  switch (length) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

// Appends the UTF-8 form of the code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes) noexcept;

// The bytes with every ill-formed sequence replaced by U+FFFD, one replacement
// per maximal subpart.
std::string lossy_utf8(std::string_view bytes);

// True for the characters of Unicode's White_Space property: U+0009 to U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000.
bool is_white_space(char32_t c) noexcept;

// Whether the valid UTF-8 text holds a character with the White_Space property.
bool contains_white_space(std::string_view text) noexcept;

// The valid UTF-8 text without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace common
