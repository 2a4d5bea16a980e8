#pragma once

#include <string_view>

namespace pack {

// True when `text` is a plain relative path: split at every "/", each component is
// non-empty, does not begin with "." and holds no NUL, ":" or "\". So the empty
// text, a leading or trailing "/", "//", "." and ".." are all refused.
bool is_plain_path(std::string_view text);

}  // namespace pack
