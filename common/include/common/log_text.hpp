// Texts from outside (a server's message, a user name, what a page sends)
// made safe for one log line.
//
//   log_safe("a\nINFO x")        // "a\\nINFO x": no forged line
//   log_safe(page_text, 200)     // at most 200 characters of it, then a mark of the cut
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// Control characters (C0, DEL and C1) are written as "\n", "\r", "\t" or
// "\xNN", and a backslash as "\\", so no text can forge a line or a field.
std::string log_safe(std::string_view text);

// The same, of the text's first `max_characters` characters (an ill-formed
// part of its UTF-8 counts as one) when it has more, followed by
// "…[coupé, N octets]", N being the whole text's size.
std::string log_safe(std::string_view text, std::size_t max_characters);

}  // namespace common
