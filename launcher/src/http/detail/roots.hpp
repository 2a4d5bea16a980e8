// The roots check of the transport: the TLS layer asked, before any
// connection, whether it reads the trusted roots and accepts the versions,
// suites and groups the transport insists on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace launcher_lib::http::detail {

// The TLS layer's text for its last error, or `fallback` when it has none.
std::string openssl_error_text(const char* fallback);

// Checks with the TLS layer that the roots (PEM) can be read and that it
// accepts the versions, suites and groups; its text when it does not.
std::optional<std::string> check_tls(std::string_view roots);

}  // namespace launcher_lib::http::detail
