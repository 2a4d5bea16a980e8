// The white-space trim and the clipping of every free text a site feed hands
// to the page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/utf8.hpp"

namespace launcher_lib {

// The White_Space property and the trim, as the whole program reads them.
using common::is_white_space;
using common::trim_white_space;

// The text trimmed of white space, each control character (U+0000 to U+001F,
// U+007F to U+009F) then replaced by one space, and, when more than `max`
// characters (Unicode scalar values) remain, cut to its first `max` - 1
// followed by "…". The result never holds more than `max` characters (none
// for a maximum of 0). An ill-formed part of the bytes counts as one U+FFFD
// (one per maximal subpart, as everywhere in the program).
std::string clip_text(std::string_view text, std::size_t max);

}  // namespace launcher_lib
