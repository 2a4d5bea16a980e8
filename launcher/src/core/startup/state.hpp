// The application state shared by every command, the update runs and the
// exit handler, and the set-up hook that makes it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "api/session.hpp"
#include "core/commands/opener.hpp"
#include "core/startup/endpoints.hpp"
#include "core/startup/env.hpp"
#include "core/startup/paths.hpp"
#include "error/launcher_error.hpp"
#include "http/http.hpp"
#include "runtime/async_lock.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "update/progress.hpp"
#include "update/self_update/relaunch.hpp"

namespace launcher_lib {

// A short mutual-exclusion lock over one value: held only to copy the value
// in or out or to change a few fields, never across a wait.
template <class T>
class PlainLock {
public:
  class Guard {
  public:
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }

  private:
    friend class PlainLock;
    Guard(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  explicit PlainLock(T value = T{}) : value_(std::move(value)) {}
  PlainLock(const PlainLock&) = delete;
  PlainLock& operator=(const PlainLock&) = delete;

  Guard lock() { return Guard(mutex_, value_); }
  // A copy taken under the lock.
  T copy() const {
    std::lock_guard guard(mutex_);
    return value_;
  }
  // Replaces the value under the lock and gives the old one.
  T exchange(T value) {
    std::lock_guard guard(mutex_);
    return std::exchange(value_, std::move(value));
  }

private:
  mutable std::mutex mutex_;
  T value_;
};

// One session slot: its asynchronous lock and what it guards. The session is
// read or changed only by the holder of the lock.
struct SessionSlot {
  runtime::AsyncLock lock;
  std::optional<OpenSession> session;
};

// The state of update runs.
struct UpdateStatus {
  update::Progress progress = update::Progress::initial(false);  // the last record sent to the page
  std::optional<std::filesystem::path> program;                  // the official copy's game program, once ready
  bool running = false;                                          // an update run (official or beta copy) is under way

  bool operator==(const UpdateStatus&) const = default;
};

// Runs `update::relaunch::remove_old` on a detached thread of its own.
void start_remove_old(std::filesystem::path old_app, std::filesystem::path start_signal);

class LauncherState {
public:
  // What the rest of the program gives the state besides its record: the
  // runtime that runs the commands' tasks (it outlives the state) and the
  // seam that starts the system opener.
  struct Services {
    runtime::Runtime* runtime = nullptr;
    Opener opener = spawn_command;
    // Starts the new launcher's clean-up of the old application and of the
    // start signal after a self-update (tests record the call instead).
    std::function<void(std::filesystem::path old_app, std::filesystem::path start_signal)> start_cleanup = start_remove_old;
  };

  LauncherState(http::Http client, Endpoints addresses, std::optional<update::relaunch::SelfUpdate> own_bundle,
                std::filesystem::path folder, bool after_self_update, Services services);
  LauncherState(const LauncherState&) = delete;
  LauncherState& operator=(const LauncherState&) = delete;

  // Never changed after set-up.
  const http::Http http;
  const Endpoints endpoints;
  const std::optional<update::relaunch::SelfUpdate> bundle;

  SessionSlot session;       // on the site's API
  SessionSlot beta_session;  // on the test server's API

  // The current installation folder (read it with `install_dir()`).
  PlainLock<std::filesystem::path> install_folder;
  PlainLock<UpdateStatus> update;
  // This launch follows a self-update whose hand-over is not finished.
  PlainLock<bool> after_update;

  // A copy of the current installation folder.
  std::filesystem::path install_dir() const { return install_folder.copy(); }
  // A copy of the last progress record.
  update::Progress last_progress() const;

  runtime::Runtime& runtime() const noexcept { return *services_.runtime; }
  const Opener& opener() const noexcept { return services_.opener; }
  const auto& start_cleanup() const noexcept { return services_.start_cleanup; }

private:
  Services services_;
};

// The official copy's game program when it is known, no run is under way and
// the last record is "ready"; else NotReady.
error::Result<std::filesystem::path> ready_program(LauncherState& state);

// The start-up values the set-up hook owns.
struct StartupValues {
  http::Http http;
  error::Result<Endpoints> endpoints;
  std::optional<update::relaunch::SelfUpdate> bundle;
  bool after_update = false;
  LauncherState::Services services;
  Env env = process_env();  // AVORANE_INSTALL, XDG_DATA_HOME, HOME
  // The launcher's working folder at start: a relative installation folder is
  // taken from it (empty when it could not be known: the folder stays as given).
  std::filesystem::path working_folder = paths::working_folder();
};

// The installation folder used when neither AVORANE_INSTALL nor the settings
// file names one: $XDG_DATA_HOME/Avorane (an absolute XDG_DATA_HOME), else
// $HOME/.local/share/Avorane when HOME is set (even empty), else the temporary
// folder joined with "Avorane".
std::filesystem::path default_install_dir(const Env& env);

// The folder chosen at start: AVORANE_INSTALL (set, not empty, raw bytes),
// else the saved folder, else the default.
std::filesystem::path initial_install_dir(const Env& env, std::optional<std::filesystem::path> saved);

// The set-up hook: resolves the configuration folder, fails on refused
// endpoints ("Réglages du lanceur invalides : ..."), chooses the installation
// folder (a relative one taken from the working folder at start, so the logs,
// the page and the game's start all name the same place) and registers the
// state (an earlier one is kept).
std::expected<void, std::string> setup(const shell::AppHandle& app, StartupValues values);

}  // namespace launcher_lib
