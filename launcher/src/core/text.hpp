// Small text helpers of the core: UTF-8 checks and Unicode white space.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace launcher_lib::text {

bool is_valid_utf8(std::string_view bytes) noexcept;

// The bytes with every ill-formed sequence replaced by U+FFFD, one
// replacement per maximal ill-formed subpart (the Unicode recommendation).
std::string lossy_utf8(std::string_view bytes);

// A path's bytes as lossy UTF-8 text.
inline std::string lossy_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// Whether the valid UTF-8 text holds a character with the White_Space property.
bool contains_white_space(std::string_view text) noexcept;

// The valid UTF-8 text without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text) noexcept;

// A text from outside (a server's message, a user name) made safe for one log
// line: control characters (C0, DEL and C1) are written as "\n", "\r", "\t"
// or "\xNN", and a backslash as "\\", so no text can forge a line or a field.
std::string log_safe(std::string_view text);

}  // namespace launcher_lib::text
