// What every child program of the launcher shares: default signals and an
// end that is reaped in the background.
#pragma once

#include <spawn.h>
#include <sys/types.h>

namespace launcher_lib::game {

// Spawn attributes that give the child the default disposition of every
// signal and an empty signal mask: the launcher ignores SIGPIPE, and a child
// must not inherit that (nor the mask of a runtime thread).
class DefaultSignals {
public:
  DefaultSignals();
  ~DefaultSignals();
  DefaultSignals(const DefaultSignals&) = delete;
  DefaultSignals& operator=(const DefaultSignals&) = delete;

  // 0, or the error number of the set-up.
  int error() const noexcept { return error_; }
  const posix_spawnattr_t* get() const noexcept { return &attributes_; }

private:
  posix_spawnattr_t attributes_{};
  int error_ = 0;
  bool ready_ = false;
};

// Spawn file actions, released however the start ends.
struct FileActions {
  posix_spawn_file_actions_t actions{};
  int error = 0;  // of the set-up: 0 when the actions can be used
  FileActions() { error = posix_spawn_file_actions_init(&actions); }
  ~FileActions() {
    if (error == 0) posix_spawn_file_actions_destroy(&actions);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

// Waits for the child's end on a detached thread, so it never stays a zombie;
// nothing of its end is read or reported. Without a thread to spare, waits
// here.
void reap_in_background(pid_t pid) noexcept;

}  // namespace launcher_lib::game
