/*
 * Walks the trimmed text by UTF-8 sequences twice, first to count its characters, then to copy as
 * many as fit.
 */
#include "feed/clip.hpp"

namespace launcher_lib {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

bool is_control(char32_t c) noexcept { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string clip_text(std::string_view text, std::size_t max) {
  text = trim_white_space(text);
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) i += common::utf8_sequence(text.substr(i)).covered;
  const bool cut = count > max;
  // The ellipsis takes one place: 81 characters under a maximum of 80 keep 79. A maximum of 0 is
  // split off because max - 1 would wrap around.
  const std::size_t kept = cut ? (max == 0 ? 0 : max - 1) : count;
  std::string out;
  out.reserve(text.size() + kEllipsis.size());
  std::size_t i = 0;
  for (std::size_t n = 0; n < kept; ++n) {
    const std::string_view rest = text.substr(i);
    const common::Utf8Sequence sequence = common::utf8_sequence(rest);
    // Length 0 marks an ill-formed part; `covered` still moves past it.
    if (sequence.length == 0) {
      out += common::kReplacementCharacter;
    } else if (is_control(common::decode_utf8(rest, sequence.length))) {
      out += ' ';
    } else {
      out.append(rest.substr(0, sequence.length));
    }
    i += sequence.covered;
  }
  if (cut && max > 0) out += kEllipsis;
  return out;
}

}  // namespace launcher_lib
