#pragma once

#include <string_view>

namespace launcher_lib {

// The launcher's own version, as the page and the logs show it.
inline constexpr std::string_view kLauncherVersion = "0.4.0";

}  // namespace launcher_lib
