// The shell's logger: target "shell", as every line of the window backend
// carries it.
//
//   shell::logger()->warn("navigation refusée hors de l'application uri={}", uri);
#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace launcher_lib::shell {

inline constexpr const char* kLogTarget = "shell";

// The logger registered under "shell" by start-up, else the default logger's
// sinks under that name.
std::shared_ptr<spdlog::logger> logger();

}  // namespace launcher_lib::shell
