// The one way every module of the launcher gets its logger: by its target's
// name ("launcher_lib", "launcher_lib::update", "runtime", "shell", ...).
//
//   std::shared_ptr<spdlog::logger> logger() { return log::named(kLogTarget); }
//   logger()->warn("index des lots illisible error={}", error);   // "[launcher_lib::update] ..."
//
// Start-up (or a test) may register a logger of its own under a target's
// name, with its own level; otherwise the line goes to the default logger's
// sinks, at its level, and still carries the target's name.
#pragma once

#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace launcher_lib::log {

// The logger registered under `target`, else a copy of the default logger
// (its sinks and level) named `target`.
std::shared_ptr<spdlog::logger> named(const std::string& target);

}  // namespace launcher_lib::log
