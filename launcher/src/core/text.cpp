#include "core/text.hpp"

#include "common/utf8.hpp"

#include <string>

namespace launcher_lib::text {

bool is_valid_utf8(std::string_view bytes) noexcept { return common::is_valid_utf8(bytes); }
std::string lossy_utf8(std::string_view bytes) { return common::lossy_utf8(bytes); }
bool contains_white_space(std::string_view text) noexcept { return common::contains_white_space(text); }
std::string_view trim_white_space(std::string_view text) noexcept { return common::trim_white_space(text); }

std::string log_safe(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto hex = [&](unsigned char byte) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n')
      out += "\\n";
    else if (byte == '\r')
      out += "\\r";
    else if (byte == '\t')
      out += "\\t";
    else if (byte == '\\')
      out += "\\\\";
    else if (byte < 0x20 || byte == 0x7F)
      hex(byte);
    else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
             static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // A C1 control character, U+0080 to U+009F.
      hex(byte);
      hex(static_cast<unsigned char>(text[++i]));
    } else
      out += text[i];
  }
  return out;
}

}  // namespace launcher_lib::text
