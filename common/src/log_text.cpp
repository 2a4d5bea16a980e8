/*
 * Rewrites text so that it stays on one log line: control characters become visible escapes and
 * other bytes pass through unchanged. Backslashes are doubled, so a real newline and a typed \n
 * stay distinct. The second overload shortens the text first and escapes what is left.
 */
#include "common/log_text.hpp"

#include "common/utf8.hpp"

namespace common {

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
      // Takes the second byte too, so U+0085 becomes \xc2\x85.
      hex(static_cast<unsigned char>(text[++i]));
    } else
      out += text[i];
  }
  return out;
}

// The limit counts UTF-8 sequences before escaping, so no character is split and the result can be
// longer than the limit. The note gives the full size in bytes.
std::string log_safe(std::string_view text, std::size_t max_characters) {
  std::size_t end = 0;
  for (std::size_t count = 0; end < text.size() && count < max_characters; ++count) {
    end += utf8_sequence(text.substr(end)).covered;
  }
  if (end >= text.size()) return log_safe(text);
  return log_safe(text.substr(0, end)) + "…[coupé, " + std::to_string(text.size()) + " octets]";
}

}  // namespace common
