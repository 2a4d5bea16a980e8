// The white-space trim and the clipping of every free text a site feed hands
// to the page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace launcher_lib {

// True for the characters of Unicode's White_Space property: U+0009 to U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000.
bool is_white_space(char32_t c) noexcept;

// The text without its leading and trailing white-space characters.
std::string_view trim_white_space(std::string_view text) noexcept;

// The text trimmed of white space, each control character (U+0000 to U+001F,
// U+007F to U+009F) then replaced by one space, and, when more than `max`
// characters (Unicode scalar values) remain, cut to its first `max` - 1
// followed by "…". The result never holds more than `max` characters (none
// for a maximum of 0). Bytes that are not UTF-8 count as one U+FFFD each.
std::string clip_text(std::string_view text, std::size_t max);

}  // namespace launcher_lib
