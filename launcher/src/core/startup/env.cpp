#include "core/startup/env.hpp"

#include <cstdlib>

#include "core/text.hpp"

namespace launcher_lib {

Env process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::string> env_text(const Env& env, const char* name) {
  auto value = env(name);
  if (!value || value->empty() || !text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace launcher_lib
