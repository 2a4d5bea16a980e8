/*
 * Turns locale names into language tags in one pass: each name is cut, filtered and rewritten,
 * then added unless the list already holds it.
 */
#include "shell/gtk/languages.hpp"

#include <algorithm>
#include <string_view>

namespace launcher_lib::shell::gtk {

namespace {

bool tag_character(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; }

}  // namespace

std::vector<std::string> preferred_languages(const char* const* names) {
  std::vector<std::string> out;
  if (names == nullptr) return out;
  for (; *names != nullptr; ++names) {
    std::string_view name = *names;
    name = name.substr(0, name.find_first_of(".@"));  // the code set and the modifier
    if (name.empty() || name == "C" || name == "POSIX") continue;
    std::string tag(name);
    std::ranges::replace(tag, '_', '-');
    // "_" has become "-" and falls to the end tests, "en US" to its space; the name is not empty
    // here, so front() and back() are valid.
    if (!std::ranges::all_of(tag, tag_character) || tag.front() == '-' || tag.back() == '-') continue;
    if (std::ranges::find(out, tag) == out.end()) out.push_back(std::move(tag));
  }
  return out;
}

}  // namespace launcher_lib::shell::gtk
