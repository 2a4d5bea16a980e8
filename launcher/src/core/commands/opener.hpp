// Starting a child program without waiting for it: the system opener for
// addresses and folders.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error/launcher_error.hpp"

namespace launcher_lib {

// The system opener on this platform: it opens an address in the browser or
// a folder in the file manager.
inline constexpr std::string_view kOpenProgram = "xdg-open";

// A prepared child-process command: the program (looked up in PATH when it
// holds no "/") and its arguments, each passed as one argument, no shell.
struct Command {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const Command&) const = default;
};

// Starts the program with the launcher's standard streams and no other open
// descriptor, signals at their defaults, and does not wait for it: a detached thread reaps it when it
// ends, so it never stays a zombie. Gives `Launch` with the system's text when
// it cannot be started.
error::Result<void> spawn_command(const Command& command);

// The seam through which commands start programs (tests record the calls).
using Opener = std::function<error::Result<void>(const Command&)>;

// The opener command for one address or folder.
Command open_command(std::string target);

}  // namespace launcher_lib
