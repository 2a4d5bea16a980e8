// The command dispatcher: the one entry point for the page's command calls.
#pragma once

#include <string_view>

#include "error/launcher_error.hpp"
#include "shell/app.hpp"

namespace launcher_lib {

// Takes one call. When its name is a command (compared byte for byte) the
// call is moved out of `call` and answered, now for the commands that run in
// the dispatcher or when its task ends for the others, and the result is true.
// Otherwise `call` is left as it was and the result is false: the caller
// answers with its own error for an unknown command.
bool invoke_handler(const shell::AppHandle& app, shell::Invocation& call);

// Answers a call with a command's result: null for "nothing", the value's JSON
// form, or the error object of a `LauncherError`.
void answer(shell::Responder& respond, error::Result<shell::Json> result);
void answer(shell::Responder& respond, error::Result<void> result);

// The rejection sent for a name that is no command.
shell::Json unknown_command(std::string_view name);

}  // namespace launcher_lib
