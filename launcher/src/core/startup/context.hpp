// The application context (window, page assets, security policy, command
// permissions), made once on a thread of its own with a large stack.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "shell/assets.hpp"
#include "shell/context.hpp"

namespace launcher_lib {

// The context thread's stack: 8 MiB.
inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
// Exit status of a process whose context could not be made on its thread.
inline constexpr int kContextFailedStatus = 101;

// The application context of the launcher, serving `assets` as its page.
shell::Context generated_context(shell::AssetTable assets);

// What the context thread is given and gives back.
struct ContextJob {
  shell::AssetTable assets;
  shell::Context context;
};

// The context thread's body: makes the context of `job->assets` into
// `job->context` (`job` a `ContextJob*`). A failure writes one line on
// standard error and ends the process with kContextFailedStatus.
void* context_thread_main(void* job);

// Starts the context thread with `stack_size` bytes of stack, gives it the
// asset table and waits for it; the error is "unable to create thread with
// 8MiB stack" and the system's text when the thread cannot be created.
std::expected<shell::Context, std::string> make_context(shell::AssetTable assets, std::size_t stack_size = kContextStackSize);

}  // namespace launcher_lib
