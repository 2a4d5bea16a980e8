#include "core/opener.hpp"

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include <csignal>

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include "common/io_error.hpp"

extern char** environ;

namespace launcher_lib {

namespace {

// Releases the spawn attributes however the start ends.
struct FileActions {
  posix_spawn_file_actions_t actions{};
  bool ready = false;
  FileActions() { ready = posix_spawn_file_actions_init(&actions) == 0; }
  ~FileActions() {
    if (ready) posix_spawn_file_actions_destroy(&actions);
  }
};

void reap(pid_t pid) noexcept {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

DefaultSignals::DefaultSignals() {
  error_ = posix_spawnattr_init(&attributes_);
  if (error_ != 0) return;
  ready_ = true;
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  error_ = posix_spawnattr_setsigdefault(&attributes_, &all);
  if (error_ == 0) error_ = posix_spawnattr_setsigmask(&attributes_, &none);
  if (error_ == 0) error_ = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

DefaultSignals::~DefaultSignals() {
  if (ready_) posix_spawnattr_destroy(&attributes_);
}

error::Result<void> spawn_command(const Command& command) {
  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  FileActions files;
  if (!files.ready) return std::unexpected(error::LauncherError::launch(common::IoError::from_errno(ENOMEM).text()));
  // Every descriptor above the standard streams is closed in the child. (The
  // launcher's own descriptors are all opened close-on-exec as well.)
  if (const int err = posix_spawn_file_actions_addclosefrom_np(&files.actions, 3); err != 0)
    return std::unexpected(error::LauncherError::launch(common::IoError::from_errno(err).text()));

  const DefaultSignals signals;
  if (signals.error() != 0)
    return std::unexpected(error::LauncherError::launch(common::IoError::from_errno(signals.error()).text()));

  pid_t pid = 0;
  if (const int err = posix_spawnp(&pid, command.program.c_str(), &files.actions, signals.get(), argv.data(), environ);
      err != 0)
    return std::unexpected(error::LauncherError::launch(common::IoError::from_errno(err).text()));

  // The child runs on its own; it is only reaped when it ends.
  try {
    std::thread(reap, pid).detach();
  } catch (const std::system_error&) {
    // No thread to spare: reap synchronously rather than leave a zombie. The
    // opener returns quickly (it hands the address over and exits).
    reap(pid);
  }
  return {};
}

Command open_command(std::string target) {
  // An argument beginning with "-" would be read as an option by the opener:
  // a relative folder of that name is given as "./-name".
  if (target.starts_with('-')) target.insert(0, "./");
  return Command{std::string(kOpenProgram), {std::move(target)}};
}

}  // namespace launcher_lib
