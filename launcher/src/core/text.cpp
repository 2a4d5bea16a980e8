#include "core/text.hpp"

#include <cstddef>

namespace launcher_lib::text {

namespace {

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool contains_white_space(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    const common::Utf8Sequence sequence = common::utf8_sequence(text.substr(i));
    // Bad bytes are not expected in valid text; they are skipped.
    if (sequence.length != 0 && is_white_space(common::decode_utf8(text.substr(i), sequence.length))) return true;
    i += sequence.covered;
  }
  return false;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  // From the front.
  while (!text.empty()) {
    const std::size_t n = common::utf8_sequence(text).length;
    if (n == 0 || !is_white_space(common::decode_utf8(text, n))) break;
    text.remove_prefix(n);
  }
  // From the back: find the start of the last sequence.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::string_view last = text.substr(start);
    const std::size_t n = common::utf8_sequence(last).length;
    if (n != last.size() || !is_white_space(common::decode_utf8(last, n))) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace launcher_lib::text
