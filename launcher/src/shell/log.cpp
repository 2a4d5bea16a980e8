/*
 * Looks the logger up by kLogTarget on each call, keeping none here.
 */
#include "shell/log.hpp"

#include "log/log.hpp"

namespace launcher_lib::shell {

std::shared_ptr<spdlog::logger> logger() { return log::named(kLogTarget); }

}  // namespace launcher_lib::shell
