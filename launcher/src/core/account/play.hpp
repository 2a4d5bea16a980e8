// The play commands: `play`, `play_moderator`, `play_animator` and
// `play_beta`. Each asks the API of its seat for a one-time ticket and starts
// the game client with it; `play_beta` first brings the beta copy up to date.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/startup/state.hpp"
#include "error/launcher_error.hpp"
#include "shell/app.hpp"

namespace launcher_lib {

// The four seats the game opens in.
enum class Seat { Player, Moderator, Animator, Beta };

// The page command of the seat.
std::string_view seat_command(Seat seat) noexcept;
// "ticket", "ticket-moderation", "ticket-animation"; the beta seat asks
// "ticket" of the test server's API.
std::string_view ticket_path(Seat seat) noexcept;
// `api`, or `beta_api` for the beta seat.
const std::string& api_base(Seat seat, const Endpoints& endpoints) noexcept;
// `session`, or `beta_session` for the beta seat.
SessionSlot& session_slot(Seat seat, LauncherState& state) noexcept;
// The test game server's address for the beta seat; none for the others.
std::optional<std::string> server_address(Seat seat, const Endpoints& endpoints);

// A game copy to start: its folder and the program in it.
struct GameCopy {
  std::filesystem::path folder;
  std::filesystem::path program;
};

// The play step: the official copy must be ready; then, holding the seat's
// slot from the ticket request to the ticket's wipe, asks the ticket and
// starts the client from `copy` (default: the official copy). A 401 forgets
// the slot's session.
boost::asio::awaitable<error::Result<void>> play_seat(std::shared_ptr<LauncherState> state, Seat seat,
                                                      std::optional<std::string> langue,
                                                      std::optional<GameCopy> copy = std::nullopt);

// The beta copy brought up to date from the test release, the update status
// marked running meanwhile and the official record put back at its end: the
// copy to start, or none when no test version is published (the official copy
// then opens).
boost::asio::awaitable<error::Result<std::optional<GameCopy>>> update_beta(shell::AppHandle app,
                                                                           std::shared_ptr<LauncherState> state);

// `play_beta`: the beta update, then the play step on the beta seat.
boost::asio::awaitable<error::Result<void>> play_beta(shell::AppHandle app, std::shared_ptr<LauncherState> state,
                                                      std::optional<std::string> langue);

}  // namespace launcher_lib
