/*
 * Looks a target's logger up in spdlog's registry, else clones the default logger without
 * registering it.
 */
#include "log/log.hpp"

#include <spdlog/spdlog.h>

namespace launcher_lib::log {

std::shared_ptr<spdlog::logger> named(const std::string& target) {
  if (auto registered = spdlog::get(target)) return registered;
  return spdlog::default_logger()->clone(target);
}

}  // namespace launcher_lib::log
