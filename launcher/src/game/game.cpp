#include "game/game.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include "common/io_error.hpp"
#include "common/utf8.hpp"
#include "game/process.hpp"
#include "log/log.hpp"

extern char** environ;

namespace launcher_lib::game {

namespace fs = std::filesystem;
using error::LauncherError;

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::named(kLogTarget); }

LauncherError system_error(int number) { return LauncherError::launch(common::IoError::from_errno(number).text()); }

// Closes a descriptor once, however the start ends.
struct Descriptor {
  int fd = -1;
  ~Descriptor() { close(); }
  void close() noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The program to start: AVORANE_CLIENT when set and not empty, else the
// copy's program in its folder. A relative one is taken from the launcher's
// working folder (which the launcher never changes), made absolute here:
// the child starts in the program's own folder, where the relative path
// would name another place.
fs::path program_path(const fs::path& folder, const fs::path& program) {
  const char* chosen = std::getenv(kClientVariable);
  fs::path path = chosen != nullptr && *chosen != '\0' ? fs::path(chosen) : folder / program;
  if (path.is_absolute()) return path;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return path;  // no working folder to take it from: checked as it is
  return absolute;
}

// Adds the execute bits when one is missing; the other mode bits are kept.
error::Result<void> make_executable(const fs::path& path, mode_t mode) {
  constexpr mode_t kExecute = 0111;
  constexpr mode_t kAdded = 0755;
  if ((mode & kExecute) == kExecute) return {};
  const mode_t wanted = (mode & 07777) | kAdded;
  while (::chmod(path.c_str(), wanted) != 0) {
    if (errno != EINTR) return std::unexpected(system_error(errno));
  }
  return {};
}

// Writes all of the bytes; false on any failure (a closed pipe among them).
bool write_all(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// The launcher's environment, with the server address set when one is given.
std::vector<std::string> child_environment(const std::optional<std::string>& address) {
  std::vector<std::string> entries;
  const std::string prefix = std::string(kServerAddressVariable) + "=";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (address && std::string_view(*entry).starts_with(prefix)) continue;  // replaced below
    entries.emplace_back(*entry);
  }
  if (address) entries.push_back(prefix + *address);
  return entries;
}

}  // namespace

error::Result<void> deliver_ticket(pid_t pid, int fd, std::string_view ticket) {
  // The ticket and its line feed in one buffer, wiped right after the write.
  char line[128];
  const std::size_t size = ticket.size() + 1;
  bool written = size <= sizeof line;
  if (written) {
    std::memcpy(line, ticket.data(), ticket.size());
    line[ticket.size()] = '\n';
    written = write_all(fd, line, size);
  }
  explicit_bzero(line, sizeof line);
  ::close(fd);
  if (!written) {
    ::kill(pid, SIGKILL);
    reap_in_background(pid);
    return std::unexpected(LauncherError::launch("le ticket n'a pas pu être transmis au jeu"));
  }
  return {};
}

std::optional<std::string> language(const std::optional<std::string>& langue) {
  if (!langue) return std::nullopt;
  const std::string_view code = common::trim_white_space(*langue);
  if (code.size() != 2) return std::nullopt;
  std::string lower(code);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "fr" || lower == "en" || lower == "es") return lower;
  return std::nullopt;
}

error::Result<void> launch(const fs::path& folder, const fs::path& program, std::string_view ticket,
                           const std::optional<std::string>& language, const std::optional<std::string>& address) {
  const fs::path path = program_path(folder, program);
  const auto not_found = [&] {
    return std::unexpected(LauncherError::launch(common::lossy_utf8(path.native()) + " est introuvable : vérifiez les fichiers"));
  };
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return not_found();
    return std::unexpected(system_error(errno));  // the mode cannot be read
  }
  if (!S_ISREG(info.st_mode)) return not_found();
  if (auto executable = make_executable(path, info.st_mode); !executable) return executable;

  std::vector<std::string> args{path.native(), std::string(kLauncherFlag)};
  if (language) args.push_back(std::string(kLanguagePrefix) + *language);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = child_environment(address);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(system_error(errno));
  Descriptor input{pipe_fds[0]};
  Descriptor to_client{pipe_fds[1]};

  FileActions files;
  if (files.error != 0) return std::unexpected(system_error(files.error));
  int err = posix_spawn_file_actions_adddup2(&files.actions, input.fd, 0);
  if (err == 0) err = posix_spawn_file_actions_addopen(&files.actions, 1, "/dev/null", O_WRONLY, 0);
  if (err == 0) err = posix_spawn_file_actions_addopen(&files.actions, 2, "/dev/null", O_WRONLY, 0);
  if (err == 0) err = posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);
  const fs::path working = path.parent_path();
  if (err == 0 && !working.empty()) err = posix_spawn_file_actions_addchdir_np(&files.actions, working.c_str());
  if (err != 0) return std::unexpected(system_error(err));
  const DefaultSignals signals;
  if (signals.error() != 0) return std::unexpected(system_error(signals.error()));

  pid_t pid = 0;
  err = posix_spawn(&pid, path.c_str(), &files.actions, signals.get(), argv.data(), envp.data());
  if (err != 0) return std::unexpected(system_error(err));
  input.close();

  to_client.fd = -1;  // handed over: closed by the delivery
  if (auto delivered = deliver_ticket(pid, pipe_fds[1], ticket); !delivered) return delivered;
  logger()->info("jeu lancé pid={}", pid);
  reap_in_background(pid);
  return {};
}

}  // namespace launcher_lib::game
