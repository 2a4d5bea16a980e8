#pragma once

#include <string>
#include <string_view>

namespace common {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// The bytes with every ill-formed sequence replaced by U+FFFD, one
// replacement per maximal ill-formed subpart (the Unicode recommendation).
std::string lossy_utf8(std::string_view bytes);

// Whether the valid UTF-8 text holds a character with the White_Space property.
bool contains_white_space(std::string_view text) noexcept;

// The valid UTF-8 text without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace common
