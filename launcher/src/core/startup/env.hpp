// Reading the process environment through a seam, so tests give their own.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace launcher_lib {

// The raw bytes of a variable, or nothing when it is absent.
using Env = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
Env process_env();

// A variable as text: nothing when it is absent, empty, or not valid UTF-8.
std::optional<std::string> env_text(const Env& env, const char* name);

}  // namespace launcher_lib
