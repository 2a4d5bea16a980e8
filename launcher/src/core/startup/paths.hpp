// Path logic of the core, component by component: repeated separators, "."
// components (except a leading one) and a trailing separator make no
// difference; ".." is a component like a name; nothing is resolved on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace launcher_lib::paths {

// The components: "/" for the root, then each name (a leading "." kept).
std::vector<std::string_view> components(const std::filesystem::path& path);

// The last component when it is a plain name (not the root, ".", or "..").
std::optional<std::string_view> last_name(const std::filesystem::path& path);

// Same components.
bool same(const std::filesystem::path& a, const std::filesystem::path& b);
// `inner` has every component of `outer` first (a folder lies within itself).
bool starts_with(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Byte-wise equality with ASCII letters folded.
bool equals_ascii_ci(std::string_view a, std::string_view b) noexcept;

}  // namespace launcher_lib::paths
