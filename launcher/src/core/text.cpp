/*
 * Gives the launcher's core its text helpers by passing each call straight to the shared common
 * functions, so their behaviour is changed there.
 */
#include "core/text.hpp"

#include "common/log_text.hpp"
#include "common/utf8.hpp"

#include <string>

namespace launcher_lib::text {

bool is_valid_utf8(std::string_view bytes) noexcept { return common::is_valid_utf8(bytes); }
std::string lossy_utf8(std::string_view bytes) { return common::lossy_utf8(bytes); }
bool contains_white_space(std::string_view text) noexcept { return common::contains_white_space(text); }
// The result is a view that owns nothing, so the caller must keep the underlying text alive.
std::string_view trim_white_space(std::string_view text) noexcept { return common::trim_white_space(text); }

std::string log_safe(std::string_view text) { return common::log_safe(text); }

}  // namespace launcher_lib::text
