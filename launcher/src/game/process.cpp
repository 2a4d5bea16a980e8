/*
 * Builds the spawn attributes step by step, stopping at the first error, and waits for ended
 * children off the caller's thread.
 */
#include "game/process.hpp"

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include <sys/wait.h>

namespace launcher_lib::game {

DefaultSignals::DefaultSignals() {
  error_ = posix_spawnattr_init(&attributes_);
  if (error_ != 0) return;
  // Kept apart from error_: a later step can fail while the attributes still need destroying.
  ready_ = true;
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  error_ = posix_spawnattr_setsigdefault(&attributes_, &all);
  if (error_ == 0) error_ = posix_spawnattr_setsigmask(&attributes_, &none);
  // posix_spawn ignores both sets unless these flags are given.
  if (error_ == 0) error_ = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

DefaultSignals::~DefaultSignals() {
  if (ready_) posix_spawnattr_destroy(&attributes_);
}

namespace {

void reap(pid_t pid) noexcept {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

}  // namespace

void reap_in_background(pid_t pid) noexcept {
  try {
    std::thread(reap, pid).detach();
  } catch (const std::system_error&) { reap(pid); }
}

}  // namespace launcher_lib::game
