#include "core/startup/paths.hpp"

#include "distribution/paths.hpp"

#include <algorithm>
#include <system_error>

namespace launcher_lib::paths {

std::vector<std::string_view> components(const std::filesystem::path& path) { return distribution::path_components(path); }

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
  return out.size() <= in.size() && std::equal(out.begin(), out.end(), in.begin());
}

std::filesystem::path absolute_from(const std::filesystem::path& base, const std::filesystem::path& path) {
  if (path.is_absolute() || base.empty()) return path;
  std::filesystem::path joined = base;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    joined /= part;
  }
  return joined;
}

std::filesystem::path working_folder() {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::current_path(ec);
  if (ec) return {};
  return folder;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

}  // namespace launcher_lib::paths
