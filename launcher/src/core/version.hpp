#pragma once

#include <string_view>

#include "update/self_update/self_update.hpp"

namespace launcher_lib {

// The launcher's own version, as the page and the logs show it.
inline constexpr std::string_view kLauncherVersion = update::kRunningVersion;

}  // namespace launcher_lib
