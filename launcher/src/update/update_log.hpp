// Loggers of the update engine, one per target ("launcher_lib::update",
// "launcher_lib::update::state", ...). Start-up (or a test) may register its
// own logger under a target's name; otherwise the default logger's sinks are
// used under that name.
#pragma once

#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace launcher_lib::update {

inline constexpr const char* kLogTarget = "launcher_lib::update";

std::shared_ptr<spdlog::logger> logger(const std::string& target = kLogTarget);

}  // namespace launcher_lib::update
