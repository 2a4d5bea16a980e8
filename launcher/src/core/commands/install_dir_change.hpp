// Moving the game to another folder: the `choose_install_dir` command.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/startup/state.hpp"
#include "error/launcher_error.hpp"
#include "shell/app.hpp"

namespace launcher_lib {

// Moves the installation at `from` to `to` by one rename: only when `from`
// holds an installation (".avorane/etat.json" is a regular file) and `to`
// does not exist; `to`'s parents are created. True when it was moved. Never
// fails, logs nothing, blocks on the file system.
bool move_installation(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;

// `move_installation` on the blocking pool; false when the task failed.
boost::asio::awaitable<bool> move_installation_blocking(std::filesystem::path from, std::filesystem::path to);

// Waits for the shell's folder picker (titled "Dossier d'installation
// d'Avorane", a child of the window): the chosen folder, or nothing when the
// player cancelled.
boost::asio::awaitable<std::optional<std::filesystem::path>> pick_folder(const shell::AppHandle& app,
                                                                         std::filesystem::path start = {});

// The command: null when cancelled or unchanged, else {"installDir", "moved"};
// failures are `InstallDir`.
boost::asio::awaitable<error::Result<nlohmann::ordered_json>> choose_install_dir(shell::AppHandle app,
                                                                                 std::shared_ptr<LauncherState> state);

}  // namespace launcher_lib
