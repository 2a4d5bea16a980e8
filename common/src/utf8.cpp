#include "common/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace common {

bool is_valid_utf8(std::string_view s) noexcept {
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    const unsigned char c = byte(i);
    std::size_t width = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      width = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      width = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      width = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + width > s.size()) return false;
    for (std::size_t k = 1; k < width; ++k) {
      const unsigned char b = byte(i + k);
      if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return false;
    }
    i += width;
  }
  return true;
}

namespace {

// Length of the well-formed sequence at the start of `s` (s non-empty), or 0.
// `valid` is set to the length of the longest prefix that could still start a
// well-formed sequence (at least 1): the maximal subpart replaced as one.
std::size_t sequence_at(std::string_view s, std::size_t& valid) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char first = byte(0);
  valid = 1;
  if (first < 0x80) return 1;
  std::size_t width = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    width = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    width = 3;
    if (first == 0xE0) low = 0xA0;   // overlong
    if (first == 0xED) high = 0x9F;  // surrogates
  } else if (first >= 0xF0 && first <= 0xF4) {
    width = 4;
    if (first == 0xF0) low = 0x90;   // overlong
    if (first == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < width; ++i) {
    if (i >= s.size()) return 0;
    const unsigned char c = byte(i);
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    if (c < lo || c > hi) return 0;
    valid = i + 1;
  }
  return width;
}

std::uint32_t decode(std::string_view s, std::size_t width) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])); };
  switch (width) {
    case 1:
      return byte(0);
    case 2:
      return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

bool is_white_space(std::uint32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t valid = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = sequence_at(bytes.substr(i), valid);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += valid;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool contains_white_space(std::string_view text) noexcept {
  std::size_t valid = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = sequence_at(text.substr(i), valid);
    if (n == 0) n = valid;  // not expected in valid text; skip the bad bytes
    else if (is_white_space(decode(text.substr(i), n))) return true;
    i += n;
  }
  return false;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t valid = 0;
  // From the front.
  while (!text.empty()) {
    const std::size_t n = sequence_at(text, valid);
    if (n == 0 || !is_white_space(decode(text, n))) break;
    text.remove_prefix(n);
  }
  // From the back: find the start of the last sequence.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::string_view last = text.substr(start);
    const std::size_t n = sequence_at(last, valid);
    if (n != last.size() || !is_white_space(decode(last, n))) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace common
