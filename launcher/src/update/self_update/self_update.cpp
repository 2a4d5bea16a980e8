#include "update/self_update/self_update.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "distribution/hasher.hpp"
#include "distribution/version.hpp"
#include "launcher/version.hpp"
#include "runtime/blocking.hpp"
#include "update/self_update/siblings.hpp"
#include "update/update_log.hpp"
#include "update/updater.hpp"

extern char** environ;

namespace launcher_lib::update {

std::optional<LauncherNotice> Updater::launcher_notice(std::string_view latest, std::string_view minimum,
                                                       std::string_view download) const {
  const std::optional<distribution::Version> running = distribution::Version::parse(kLauncherVersion);
  const std::optional<distribution::Version> newest = distribution::Version::parse(latest);
  const std::optional<distribution::Version> lowest = distribution::Version::parse(minimum);
  if (!running || !newest || !lowest) return std::nullopt;

  const bool required = *running < *lowest;
  // The beta copy only asks for a launcher it cannot run without.
  const bool wanted = official ? required : (*running < *newest || required);
  if (!wanted) return std::nullopt;

  std::string address = site;
  address += download;
  return LauncherNotice{.latest = std::string(latest), .download = std::move(address), .required = required};
}

runtime::Task<bool> is_running(std::filesystem::path program, distribution::Blob published) {
  auto work = [program = std::move(program)] { return distribution::hash_file(program); };
  auto hashed = co_await runtime::blocking(std::move(work));
  if (!hashed || !*hashed) co_return false;
  const distribution::Blob& running = **hashed;
  if (running.size != published.size || running.sha256 != published.sha256) co_return false;
  logger()->warn("le lanceur publié est celui-ci : remplacement ignoré");
  co_return true;
}

}  // namespace launcher_lib::update

namespace launcher_lib::update::relaunch {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using common::IoError;

inline constexpr const char* kRelaunchTarget = "launcher_lib::update::relaunch";

IoError error_of(const std::error_code& ec) { return IoError::from_errno(ec.value()); }
IoError other(std::string text) { return IoError{common::IoKind::Other, 0, std::move(text)}; }

// How a child ended, as it goes between the parentheses of the message.
std::string exit_text(int status) {
  if (WIFEXITED(status)) return "code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "état " + std::to_string(status);
}

void reap(pid_t pid) noexcept {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
}

// The spawn attributes, released however the start ends.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  bool has_actions = false;
  bool has_attributes = false;

  SpawnSetup() {
    has_actions = posix_spawn_file_actions_init(&actions) == 0;
    has_attributes = posix_spawnattr_init(&attributes) == 0;
  }
  ~SpawnSetup() {
    if (has_actions) posix_spawn_file_actions_destroy(&actions);
    if (has_attributes) posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Starts `exe` with the single argument "--apres-maj". The child inherits the
// standard streams, the environment and the working folder; every other
// descriptor is closed in it. It starts with no signal blocked, whatever the
// mask of the pool thread that starts it.
std::expected<pid_t, IoError> start(const fs::path& exe) {
  std::string program = exe.native();
  std::string flag(kAfterUpdateFlag);
  char* argv[] = {program.data(), flag.data(), nullptr};

  SpawnSetup setup;
  if (!setup.has_actions || !setup.has_attributes) return std::unexpected(IoError::from_errno(ENOMEM));
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  if (const int err = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3); err != 0)
    return std::unexpected(IoError::from_errno(err));
#else
    // Without closefrom the child relies on every descriptor of the launcher
    // being opened close-on-exec, which they are.
#endif
  sigset_t none;
  sigemptyset(&none);
  if (const int err = posix_spawnattr_setsigmask(&setup.attributes, &none); err != 0)
    return std::unexpected(IoError::from_errno(err));
  if (const int err = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK); err != 0)
    return std::unexpected(IoError::from_errno(err));

  pid_t pid = 0;
  if (const int err = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv, environ); err != 0)
    return std::unexpected(IoError::from_errno(err));
  return pid;
}

// Watches the folder that holds the start signal for the signal's creation.
// The kernel queues the event when the file is made, so a signal that is
// written and removed again between two looks is still seen. Without the
// watch (turned off, or the system refused one) nothing is ever seen here and
// the other checks of `Waiter::signalled` carry the wait alone.
class SignalWatch {
public:
  SignalWatch(const fs::path& signal, bool enabled) : name_(signal.filename().native()) {
    if (!enabled) return;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    fs::path folder = signal.parent_path();
    if (folder.empty()) folder = ".";
    if (::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SignalWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // Reads the queued events; true once the signal's creation was among them.
  bool seen() {
    if (fd_ < 0 || seen_) return seen_;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // EAGAIN: nothing more queued
      const std::size_t size = static_cast<std::size_t>(n);
      for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
        inotify_event event;
        std::memcpy(&event, buffer + at, sizeof event);
        const char* name = buffer + at + sizeof(inotify_event);
        const std::size_t room = std::min<std::size_t>(event.len, size - at - sizeof(inotify_event));
        if (room > 0 && std::string_view(name, ::strnlen(name, room)) == name_) seen_ = true;
        at += sizeof(inotify_event) + event.len;
      }
    }
    return seen_;
  }

  // Waits `duration`, or less once the signal's creation is seen. An
  // interrupted wait goes on for the rest of the time.
  void wait(Clock::duration duration) {
    const Clock::time_point until = Clock::now() + duration;
    for (;;) {
      const Clock::duration left = until - Clock::now();
      if (left <= Clock::duration::zero()) return;
      if (fd_ >= 0) {
        pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        const int r = ::poll(&ready, 1, static_cast<int>(std::min<decltype(ms)>(ms, 60'000)));
        if (r > 0 && seen()) return;
        if (r < 0 && errno != EINTR) sleep(left);  // cannot wait on the watch: sleep instead
      } else {
        sleep(left);
      }
    }
  }

private:
  static void sleep(Clock::duration left) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec rest{.tv_sec = static_cast<time_t>(ns / 1'000'000'000), .tv_nsec = static_cast<long>(ns % 1'000'000'000)};
    while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {}
  }

  std::string name_;
  int fd_ = -1;
  bool seen_ = false;
};

// One hand-over, staged: prepare (swap the folders), commit (start the new
// launcher and wait for its signal), and on a failure after the swap, roll
// back. `stage_` says at every point what there is to undo.
class HandOver {
public:
  HandOver(SelfUpdate update, HandOverOptions options)
      : app_(std::move(update.app)),
        exe_(std::move(update.exe)),
        old_(sibling(app_, kOldSuffix)),
        fresh_(sibling(app_, kNewSuffix)),
        signal_(sibling(app_, kStartedSuffix)),
        options_(options) {}

  std::expected<void, IoError> run() {
    if (auto prepared = prepare(); !prepared) return prepared;
    auto committed = start_and_wait();
    if (!committed) roll_back();
    return committed;
  }

private:
  // Clears the way, moves the running application aside and the new one into
  // place. A failure undoes what was done.
  std::expected<void, IoError> prepare() {
    if (const std::error_code ec = remove_entry(old_)) return std::unexpected(error_of(ec));
    if (::rename(app_.c_str(), old_.c_str()) != 0) return std::unexpected(IoError::last());
    stage_ = HandOverStage::OldAside;
    if (::rename(fresh_.c_str(), app_.c_str()) != 0) {
      IoError first = IoError::last();
      if (::rename(old_.c_str(), app_.c_str()) == 0) stage_ = HandOverStage::Untouched;
      return std::unexpected(std::move(first));
    }
    stage_ = HandOverStage::NewInPlace;
    return {};
  }

  // Whether the new launcher has started. Any of three things says so:
  //   - the watch saw the signal being made (even if it is gone again);
  //   - the signal is there now (its status can be read, links followed);
  //   - the old application is gone. Only the new launcher's clean-up
  //     removes it during a hand-over, and only after it wrote the signal;
  //     the clean-up removes the signal only once the old application is
  //     gone (or after 60 s of failures, twice our wait). So whenever the
  //     signal was written, at least one of the last two holds at every
  //     moment, and a signal cannot slip between two looks even without
  //     the watch.
  bool signalled(SignalWatch& watch) const {
    if (watch.seen()) return true;
    struct stat status {};
    if (::stat(signal_.c_str(), &status) == 0) return true;
    return ::lstat(old_.c_str(), &status) != 0 && errno == ENOENT;
  }

  // Starts the new launcher, then waits until it signals that it started
  // (committed), ends without signalling, or the deadline passes (then it is
  // killed); the last two are failures, after which the caller rolls back.
  std::expected<void, IoError> start_and_wait() {
    // No earlier signal may be taken for a new one.
    ::unlink(signal_.c_str());
    // Watching starts before the child does, so no event can come too early.
    SignalWatch watch(signal_, options_.watch_folder);

    const std::expected<pid_t, IoError> child = start(exe_);
    if (!child) return std::unexpected(child.error());
    stage_ = HandOverStage::Started;
    const pid_t pid = *child;

    const Clock::time_point deadline = Clock::now() + options_.deadline;
    for (;;) {
      if (signalled(watch)) {
        stage_ = HandOverStage::Signalled;
        return {};
      }
      int status = 0;
      const pid_t waited = ::waitpid(pid, &status, WNOHANG);
      if (waited == pid) {
        // The child can write nothing more: one last look settles whether it
        // signalled in the moment before it ended.
        if (signalled(watch)) {
          stage_ = HandOverStage::Signalled;
          return {};
        }
        return std::unexpected(other("le nouveau lanceur s'est arrêté (" + exit_text(status) + ")"));
      }
      if (waited < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(IoError::last());
      }
      if (Clock::now() >= deadline) {
        // Killed, then reaped so that no zombie outlives the hand-over; a
        // failure to kill is ignored (and then nothing is waited for).
        if (::kill(pid, SIGKILL) == 0) reap(pid);
        return std::unexpected(other("le nouveau lanceur n'a pas démarré"));
      }
      watch.wait(options_.poll);
    }
  }

  // After a failed start of the new application moved into place: puts the
  // old one back. The application folder is removed only when the old application
  // is there to take its place: were it gone (or not a folder), removing the
  // new one would leave no launcher at all, so the new one is kept.
  void roll_back() {
    if (stage_ < HandOverStage::NewInPlace) return;
    std::optional<IoError> failure;
    struct stat status {};
    if (::lstat(old_.c_str(), &status) != 0) {
      failure = IoError::last();
    } else if (!S_ISDIR(status.st_mode)) {
      failure = IoError::from_errno(ENOTDIR);
    }
    // Whatever the swap put at the application path goes (a folder with
    // everything in it, anything else unlinked), so the old folder fits.
    if (!failure) {
      if (const std::error_code ec = remove_entry(app_)) failure = error_of(ec);
    }
    if (!failure && ::rename(old_.c_str(), app_.c_str()) != 0) failure = IoError::last();
    if (failure) {
      logger(kRelaunchTarget)->warn("ancien lanceur impossible à remettre en place error={}", failure->text());
      return;
    }
    stage_ = HandOverStage::Untouched;
  }

  fs::path app_;
  fs::path exe_;
  fs::path old_;
  fs::path fresh_;
  fs::path signal_;
  HandOverOptions options_;
  HandOverStage stage_ = HandOverStage::Untouched;
};

}  // namespace

std::expected<void, IoError> swap_and_start_blocking(SelfUpdate update, HandOverOptions options) {
  HandOver hand_over(std::move(update), options);
  return hand_over.run();
}

}  // namespace launcher_lib::update::relaunch
