// The siblings of the launcher's application folder, through which a
// self-update hands over from the old launcher to the new one:
//
//   .../Name.app.nouveau   the downloaded new launcher application
//   .../Name.app.ancien    the previous launcher during and after a hand-over
//   .../Name.app.demarre   an empty file, the new launcher's start signal
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "update/self_update/relaunch.hpp"

namespace launcher_lib::update::relaunch {

inline constexpr std::string_view kNewSuffix = "nouveau";
inline constexpr std::string_view kOldSuffix = "ancien";
inline constexpr std::string_view kStartedSuffix = "demarre";

// The new launcher's clean-up keeps trying this long...
inline constexpr std::chrono::milliseconds kRemoveOldDeadline{60'000};
// ...pausing this long between attempts.
inline constexpr std::chrono::milliseconds kRemoveOldPause{100};

// The path beside `path` whose last component is the path's own last name
// followed by "." and the suffix (an empty name when the path ends in none).
std::filesystem::path sibling(const std::filesystem::path& path, std::string_view suffix);

// The program's path relative to the application folder, components joined
// by "/"; nothing when the program is not inside the folder or a component is
// not valid UTF-8.
std::optional<std::string> program_in_app(const SelfUpdate& record);

// Removes what is at `path` without following a final symbolic link: a
// folder with everything in it, anything else unlinked. "Not found" counts as
// done (no error).
std::error_code remove_entry(const std::filesystem::path& path);

// The new launcher's clean-up, the body of a detached thread: removes the old
// application (retrying every `pause` until `deadline` has passed, then WARN
// "ancien lanceur non supprimé"), then unlinks the start signal.
void remove_old(const std::filesystem::path& old_app, const std::filesystem::path& start_signal,
                std::chrono::milliseconds deadline = kRemoveOldDeadline, std::chrono::milliseconds pause = kRemoveOldPause);

}  // namespace launcher_lib::update::relaunch
