#include "core/startup/logging.hpp"

#include <memory>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace launcher_lib::logging {

namespace {

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<spdlog::level::level_enum> level_named(std::string_view name) {
  using spdlog::level::level_enum;
  if (name == "trace") return level_enum::trace;
  if (name == "debug") return level_enum::debug;
  if (name == "info") return level_enum::info;
  if (name == "warn" || name == "warning") return level_enum::warn;
  if (name == "error" || name == "err") return level_enum::err;
  if (name == "critical") return level_enum::critical;
  if (name == "off") return level_enum::off;
  return std::nullopt;
}

}  // namespace

std::optional<Filter> parse_filter(std::string_view text) {
  Filter filter;
  if (trim(text).empty()) return std::nullopt;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = trim(text.substr(0, comma));
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      const auto level = level_named(item);
      if (!level) return std::nullopt;
      filter.level = *level;
    } else {
      const std::string_view target = trim(item.substr(0, equals));
      const auto level = level_named(trim(item.substr(equals + 1)));
      if (target.empty() || !level) return std::nullopt;
      filter.targets.emplace_back(std::string(target), *level);
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return filter;
}

Filter filter_from(const Env& env) {
  if (auto value = env_text(env, kFilterVariable))
    if (auto filter = parse_filter(*value)) return std::move(*filter);
  return Filter{};
}

bool colours_from(const Env& env) { return !env_text(env, "NO_COLOR").has_value(); }

void init(const Env& env) {
  const Filter filter = filter_from(env);
  // Coloured output when writing to a terminal; never when NO_COLOR is set.
  auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(colours_from(env) ? spdlog::color_mode::automatic
                                                                                      : spdlog::color_mode::never);
  auto main = std::make_shared<spdlog::logger>("", sink);
  main->set_level(filter.level);
  spdlog::set_default_logger(main);
  for (const auto& [target, level] : filter.targets) {
    spdlog::drop(target);
    auto named = std::make_shared<spdlog::logger>(target, sink);
    named->set_level(level);
    spdlog::register_logger(named);
  }
}

}  // namespace launcher_lib::logging
