/*
 * Encodes, checks, repairs and trims UTF-8 held in plain strings. The functions that walk over
 * text share one scheme: utf8_sequence judges the front of what remains, a `length` of zero means
 * bad bytes, and `covered` tells how far to move on even then.
 */
#include "common/utf8.hpp"

namespace common {

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The value is encoded as given, so a caller must have joined surrogate pairs beforehand. For
// example, U+00E9 becomes 0xC3 0xA9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  for (std::size_t i = 0; i < bytes.size();) {
    // ASCII bytes are stepped over without a call to utf8_sequence.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence(bytes.substr(i)).length;
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Sequence sequence = utf8_sequence(bytes);
    if (sequence.length == 0) {
      // One replacement character stands for all the bytes in `covered`, not one for each byte.
      out += kReplacementCharacter;
    } else {
      out.append(bytes.substr(0, sequence.length));
    }
    bytes.remove_prefix(sequence.covered);
  }
  return out;
}

bool contains_white_space(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = utf8_sequence(text.substr(i));
    // Bad bytes are not expected in valid text; they are skipped.
    if (sequence.length != 0 && is_white_space(decode_utf8(text.substr(i), sequence.length))) return true;
    i += sequence.covered;
  }
  return false;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  // From the front.
  while (!text.empty()) {
    const std::size_t n = utf8_sequence(text).length;
    // Bad bytes count as text and end the trimming.
    if (n == 0 || !is_white_space(decode_utf8(text, n))) break;
    text.remove_prefix(n);
  }
  // From the back: find the start of the last sequence.
  while (!text.empty()) {
    // Steps back over at most three continuation bytes to a possible lead byte; for U+3000 (E3 80
    // 80) it moves back two.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::string_view last = text.substr(start);
    const std::size_t n = utf8_sequence(last).length;
    // The sequence must reach exactly to the end of the text. A stray continuation byte or a cut
    // sequence fails this test and is kept.
    if (n != last.size() || !is_white_space(decode_utf8(last, n))) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace common
