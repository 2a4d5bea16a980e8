// JSON texts written by hand where a document library would cost more than
// the text: strings with the shortest escaping JSON allows (quotes,
// backslashes and the controls below U+0020; everything else as it is) and
// unsigned numbers.
//
//   std::string out;
//   common::append_json_string(out, "a\"b");   // "a\"b" with its quotes
//   common::append_json_number(out, 42);        // 42
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// Appends `text` as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view text);
// Appends an unsigned integer in decimal, as JSON writes it.
void append_json_number(std::string& out, std::uint64_t value);

}  // namespace common
