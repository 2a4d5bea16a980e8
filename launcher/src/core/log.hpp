// The core's logger (target "launcher_lib").
#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace launcher_lib {

inline constexpr const char* kLogTarget = "launcher_lib";

// The logger registered under the target by start-up, else the default
// logger's sinks under that name.
std::shared_ptr<spdlog::logger> logger();

}  // namespace launcher_lib
