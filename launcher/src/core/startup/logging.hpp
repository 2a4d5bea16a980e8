// The process-wide logger: one sink on standard output, filtered by
// SPDLOG_LEVEL, coloured unless NO_COLOR is set to a non-empty value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/common.h>

#include "core/startup/env.hpp"

namespace launcher_lib::logging {

// The filter variable and its value when it is unset or invalid.
inline constexpr const char* kFilterVariable = "SPDLOG_LEVEL";
inline constexpr spdlog::level::level_enum kDefaultLevel = spdlog::level::info;

// A filter: a level for every target, and levels for named targets.
struct Filter {
  spdlog::level::level_enum level = kDefaultLevel;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;
  bool operator==(const Filter&) const = default;
};

// "level" or "target=level" items separated by commas (white space around
// items and names ignored); the levels are trace, debug, info, warn (warning),
// error (err), critical and off. Nothing when any item is not of that form.
std::optional<Filter> parse_filter(std::string_view text);

// The filter start-up uses: SPDLOG_LEVEL when set, valid UTF-8 and a valid
// filter, else "info".
Filter filter_from(const Env& env);
// Colours are off only when NO_COLOR holds a non-empty value.
bool colours_from(const Env& env);

// Installs the sink as the default logger, and registers a logger on it for
// each target the filter names.
void init(const Env& env);

}  // namespace launcher_lib::logging
