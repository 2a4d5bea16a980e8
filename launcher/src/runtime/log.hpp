// The runtime's logger (target "runtime").
#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace launcher_lib::runtime::detail {

std::shared_ptr<spdlog::logger> logger();

}  // namespace launcher_lib::runtime::detail
