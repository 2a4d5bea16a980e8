#include "pack/plain_path.hpp"

namespace pack {
namespace {

bool is_plain_component(std::string_view component) {
  if (component.empty() || component.front() == '.') return false;
  return component.find_first_of(std::string_view("\0:\\", 3)) == std::string_view::npos;
}

}  // namespace

bool is_plain_path(std::string_view text) {
  // Every "/" ends one component; the text after the last one is the last component.
  for (;;) {
    const auto slash = text.find('/');
    if (!is_plain_component(text.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    text.remove_prefix(slash + 1);
  }
}

}  // namespace pack
