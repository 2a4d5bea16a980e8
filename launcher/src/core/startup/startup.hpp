// Start-up and shutdown: everything before the window opens, and the
// sign-out when the application ends.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/startup/state.hpp"
#include "shell/app.hpp"
#include "update/self_update/relaunch.hpp"

namespace launcher_lib {

// The command-line flag of a launcher started by the one it replaces.
inline constexpr std::string_view kAfterUpdateFlag = "--apres-maj";
// Each session's sign-out at exit is given this long.
inline constexpr std::chrono::milliseconds kExitLogoutLimit{3'000};

// The running executable's path, read once from the system (/proc/self/exe),
// or the system's error text.
std::expected<std::filesystem::path, std::string> executable_path();

// The launcher's own bundle: the application folder holding the executable.
// Logs WARN "exécutable du lanceur introuvable" (with `error`) when the path
// is unknown, WARN "lanceur hors de son application : pas de mise à jour
// automatique" when it lies in no application folder.
std::optional<update::relaunch::SelfUpdate> own_bundle(const std::expected<std::filesystem::path, std::string>& exe);

// True when one of the arguments (the program path included) is exactly
// "--apres-maj", byte for byte.
bool after_update_flag(std::span<const char* const> args) noexcept;

// Removes the "ancien" and "demarre" siblings of the bundle left by an earlier
// self-update, folders or files; every error is ignored.
void clean_siblings(const update::relaunch::SelfUpdate& bundle) noexcept;

// The start-up's values: the endpoints read from the environment, the shared
// HTTPS client on the runtime, the application bundle this launcher runs
// from, the "--apres-maj" flag, and the clean-up of an earlier self-update's
// siblings (skipped right after a hand-over). The services are left for the
// caller to complete.
StartupValues prepare(std::span<const char* const> args, const Env& env, runtime::Runtime& runtime);

// Signs out the site's session and then the test server's, each sign-out
// under `limit`, outcomes ignored; nothing is sent for an empty slot or when
// the HTTPS client failed its set-up. Leaves both slots empty. Never fails.
boost::asio::awaitable<void> logout_on_exit(std::shared_ptr<LauncherState> state,
                                            std::chrono::milliseconds limit = kExitLogoutLimit);

// The run-event handler: on the final exit event, blocks the calling thread
// until both sessions are signed out.
void on_run_event(const shell::AppHandle& app, shell::RunEvent event);

// The hooks the shell runs: the set-up hook owning the start-up values, the
// dispatcher (an unknown command is rejected) and the run-event handler.
shell::Hooks make_hooks(StartupValues values);
// The same for values still being made: the set-up hook waits for them (an
// exception of their making fails the set-up).
shell::Hooks make_hooks(std::future<StartupValues> values);

}  // namespace launcher_lib
