/*
 * Each call asks log::named for the target's logger; nothing is cached here.
 */
#include "update/update_log.hpp"

#include "log/log.hpp"

namespace launcher_lib::update {

std::shared_ptr<spdlog::logger> logger(const std::string& target) { return log::named(target); }

}  // namespace launcher_lib::update
