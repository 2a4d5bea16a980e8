// The game client start: the page's language as the game's code, and the
// client started as a child with the one-time ticket on its standard input.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "error/launcher_error.hpp"

namespace launcher_lib::game {

inline constexpr const char* kLogTarget = "launcher_lib::game";
// Names the program to start instead of the installed one, when not empty.
inline constexpr const char* kClientVariable = "AVORANE_CLIENT";
// Given to the client for the test game server's address.
inline constexpr std::string_view kServerAddressVariable = "TOLVA_SERVER_ADDRESS";
inline constexpr std::string_view kLauncherFlag = "--lanceur";
inline constexpr std::string_view kLanguagePrefix = "--langue=";

// "fr", "en" or "es" for the page's language (trimmed, any ASCII case);
// nothing for anything else, or for no language.
std::optional<std::string> language(const std::optional<std::string>& langue);

// Starts the client: the program (`AVORANE_CLIENT` when set and not empty,
// else folder / program; a relative one taken from the launcher's working
// folder; made executable when an execute bit is missing),
// with "--lanceur" and the language argument, the launcher's environment plus
// the server address for the beta seat, its folder as working folder, input
// from a pipe, output and error to the null device. The ticket and a line
// feed are written to its input, which is then closed; a failed write kills
// the client. Logs INFO "jeu lancé" {pid}. Does not wait for the client.
error::Result<void> launch(const std::filesystem::path& folder, const std::filesystem::path& program, std::string_view ticket,
                           const std::optional<std::string>& language, const std::optional<std::string>& address);

// The last step of a start: writes the ticket and a line feed to the client's
// input `fd`, closes it whatever happened, and kills the client (SIGKILL) when
// the write failed: "le ticket n'a pas pu être transmis au jeu".
error::Result<void> deliver_ticket(pid_t pid, int fd, std::string_view ticket);

}  // namespace launcher_lib::game
