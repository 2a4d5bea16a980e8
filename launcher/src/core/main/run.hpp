// The launcher's start-up on the GTK/WebKitGTK window backend.
#pragma once

#include <functional>

#include "shell/app.hpp"

namespace launcher_lib {

// Exit status when the application (its window) cannot be built.
inline constexpr int kBuildFailedStatus = 1;
// Exit status when the context thread cannot be created.
inline constexpr int kContextThreadFailedStatus = 101;

// For test programs built on the same start-up: called on the main thread
// right after a successful set-up hook. The launcher itself passes nothing.
struct RunExtras {
  std::function<void(const shell::AppHandle&)> after_setup;
};

// Logging, endpoints, HTTPS client, bundle, flag and clean-up, the shell's
// hooks and context, then the event loop on the calling (main) thread. Gives
// the process's exit status: the event loop's, or kBuildFailedStatus after the
// warning "fenêtre du lanceur impossible à ouvrir".
int run(int argc, const char* const* argv, RunExtras extras = {});

}  // namespace launcher_lib
