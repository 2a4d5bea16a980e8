// The page side of the bridge (bridge.js), compiled into the program.
#pragma once

#include <span>
#include <string_view>

#include "shell/embedded.hpp"

namespace launcher_lib::shell::gtk {

std::span<const EmbeddedFile> bridge_files();  // generated: "/bridge.js"

inline std::string_view bridge_script() { return bridge_files().front().bytes; }

}  // namespace launcher_lib::shell::gtk
