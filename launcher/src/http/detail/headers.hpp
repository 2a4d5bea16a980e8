// Header checks shared by the public types and the transfers.
#pragma once

#include <string>
#include <string_view>

namespace launcher_lib::http::detail {

// An HTTP token character (RFC 9110: tchar).
bool is_token_char(unsigned char c);
// A non-empty HTTP token: a method or a header name.
bool is_token(std::string_view text);
// Header value text: tab, or bytes 32 to 126 and above 127.
bool is_header_value(std::string_view text);
// ASCII lower case.
std::string lower(std::string_view text);
// Without spaces and tabs at either end.
std::string_view trim(std::string_view text);
// Overwrites a string's bytes, spare capacity included, before it is released.
void wipe_bytes(std::string& text) noexcept;

}  // namespace launcher_lib::http::detail
