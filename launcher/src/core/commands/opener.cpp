#include "core/commands/opener.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include "common/io_error.hpp"
#include "game/process.hpp"

extern char** environ;

namespace launcher_lib {

error::Result<void> spawn_command(const Command& command) {
  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  game::FileActions files;
  if (files.error != 0) return std::unexpected(error::LauncherError::launch(common::IoError::from_errno(files.error).text()));
  // Every descriptor above the standard streams is closed in the child. (The
  // launcher's own descriptors are all opened close-on-exec as well.)
  if (const int err = posix_spawn_file_actions_addclosefrom_np(&files.actions, 3); err != 0)
    return std::unexpected(error::LauncherError::launch(common::IoError::from_errno(err).text()));
  // What the opener prints (its complaints about a missing desktop, a
  // browser's own messages) is not the launcher's: it goes to /dev/null.
  for (const int stream : {1, 2}) {
    if (const int err = posix_spawn_file_actions_addopen(&files.actions, stream, "/dev/null", O_WRONLY, 0); err != 0)
      return std::unexpected(error::LauncherError::launch(common::IoError::from_errno(err).text()));
  }

  const game::DefaultSignals signals;
  if (signals.error() != 0)
    return std::unexpected(error::LauncherError::launch(common::IoError::from_errno(signals.error()).text()));

  pid_t pid = 0;
  if (const int err = posix_spawnp(&pid, command.program.c_str(), &files.actions, signals.get(), argv.data(), environ); err != 0)
    return std::unexpected(error::LauncherError::launch(common::IoError::from_errno(err).text()));

  // The child runs on its own; it is only reaped when it ends.
  game::reap_in_background(pid);
  return {};
}

Command open_command(std::string target) {
  // An argument beginning with "-" would be read as an option by the opener:
  // a relative folder of that name is given as "./-name".
  if (target.starts_with('-')) target.insert(0, "./");
  return Command{std::string(kOpenProgram), {std::move(target)}};
}

}  // namespace launcher_lib
