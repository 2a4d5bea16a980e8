#include "distribution/bundle.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace distribution {
namespace {

enum class Kind { Root, Current, Parent, Name };

struct Component {
  Kind kind;
  std::string_view text;
  std::size_t end;  // offset just past the component in the whole path text
};

// The path's components: one root for a leading "/", repeated "/" counting as one,
// and a "." dropped everywhere but in first place.
std::vector<Component> components_of(std::string_view path) {
  std::vector<Component> out;
  std::size_t i = 0;
  if (path.starts_with('/')) {
    out.push_back({Kind::Root, path.substr(0, 1), 1});
    i = 1;
  }
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view text = path.substr(i, end - i);
    if (text == ".") {
      if (out.empty()) out.push_back({Kind::Current, text, end});
    } else {
      out.push_back({text == ".." ? Kind::Parent : Kind::Name, text, end});
    }
    i = end;
  }
  return out;
}

// Removes the last component; possible only when it is a name, "." or "..".
bool go_up(std::vector<Component>& path) {
  if (path.empty() || path.back().kind == Kind::Root) return false;
  path.pop_back();
  return true;
}

// The last component when it is a name.
std::optional<std::string_view> last_name(const std::vector<Component>& path) {
  if (path.empty() || path.back().kind != Kind::Name) return std::nullopt;
  return path.back().text;
}

bool is_app_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  // No dot, or the only dot is the first character: no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(ext[0]) == 'a' && lower(ext[1]) == 'p' && lower(ext[2]) == 'p';
}

}  // namespace

std::optional<std::filesystem::path> app_bundle_of(const std::filesystem::path& program) {
  const std::string_view text = program.native();
  auto path = components_of(text);

  if (!go_up(path) || last_name(path) != "MacOS") return std::nullopt;
  if (!go_up(path) || last_name(path) != "Contents") return std::nullopt;
  if (!go_up(path)) return std::nullopt;
  const auto app = last_name(path);
  if (!app || !is_app_extension(*app)) return std::nullopt;
  return std::filesystem::path(text.substr(0, path.back().end));
}

}  // namespace distribution
