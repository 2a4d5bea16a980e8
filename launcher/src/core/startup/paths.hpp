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

// `path` taken from the folder `base`: an absolute path as it is; a relative
// one joined to `base`, its "." components and empty ones (a trailing
// separator) left out. Nothing is resolved on disk: ".." stays a component.
// An empty `base` (the working folder could not be known) keeps `path` as it is.
std::filesystem::path absolute_from(const std::filesystem::path& base, const std::filesystem::path& path);

// The process's working folder, or an empty path when it cannot be known.
std::filesystem::path working_folder();

// Byte-wise equality with ASCII letters folded.
bool equals_ascii_ci(std::string_view a, std::string_view b) noexcept;

}  // namespace launcher_lib::paths
