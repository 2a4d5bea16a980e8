/*
 * Compares paths by their text alone, component by component, without touching the disk. The path
 * functions all work on the list that components makes, so repeated or trailing slashes make no
 * difference, and ".." is kept, not resolved. The views point into the path given, which must
 * outlive them.
 */
#include "core/paths.hpp"

#include <algorithm>

namespace launcher_lib::paths {

std::vector<std::string_view> components(const std::filesystem::path& path) {
  const std::string_view text = path.native();
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!text.empty() && text.front() == '/') {
    out.emplace_back(text.substr(0, 1));
    i = 1;
  }
  bool first = true;
  while (i < text.size()) {
    std::size_t end = text.find('/', i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(i, end - i);
    // A "." is kept only at the head of a relative path: "./a/./b" gives ".", "a", "b", while
    // "/./a" gives "/", "a".
    if (!part.empty() && !(part == "." && !(first && out.empty()))) out.push_back(part);
    if (!part.empty()) first = false;
    i = end + 1;
  }
  return out;
}

std::optional<std::string_view> last_name(const std::filesystem::path& path) {
  const auto parts = components(path);
  if (parts.empty()) return std::nullopt;
  const std::string_view last = parts.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  return last;
}

bool same(const std::filesystem::path& a, const std::filesystem::path& b) { return components(a) == components(b); }

bool starts_with(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  const auto in = components(inner);
  const auto out = components(outer);
  // Whole components are matched, so "/a/bc" is not inside "/a/b"; an empty outer path holds every
  // path. The size test keeps std::equal from reading past the end of the inner list.
  return out.size() <= in.size() && std::equal(out.begin(), out.end(), in.begin());
}

bool equals_ascii_ci(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

}  // namespace launcher_lib::paths
