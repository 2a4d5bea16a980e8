// Small text helpers of the core: UTF-8 checks and Unicode white space.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/utf8.hpp"

namespace launcher_lib::text {

// The checks and repairs of common/utf8.hpp, under the names the core uses.
using common::is_valid_utf8;
using common::lossy_utf8;

// A path's bytes as lossy UTF-8 text.
inline std::string lossy_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// Whether the valid UTF-8 text holds a character with the White_Space property.
bool contains_white_space(std::string_view text) noexcept;

// The valid UTF-8 text without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace launcher_lib::text
