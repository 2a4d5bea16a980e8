#include "core/account/play.hpp"

#include <utility>

#include "api/api.hpp"
#include "api/session.hpp"
#include "core/commands/progress_report.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "game/game.hpp"
#include "update/run/run.hpp"
#include "update/updater.hpp"

namespace launcher_lib {

namespace asio = boost::asio;
using error::LauncherError;

std::string_view seat_command(Seat seat) noexcept {
  switch (seat) {
    case Seat::Player: return "play";
    case Seat::Moderator: return "play_moderator";
    case Seat::Animator: return "play_animator";
    case Seat::Beta: return "play_beta";
  }
  return "play";
}

std::string_view ticket_path(Seat seat) noexcept {
  switch (seat) {
    case Seat::Moderator: return api::kModeratorTicketPath;
    case Seat::Animator: return api::kAnimatorTicketPath;
    case Seat::Player:
    case Seat::Beta: return api::kTicketPath;
  }
  return api::kTicketPath;
}

const std::string& api_base(Seat seat, const Endpoints& endpoints) noexcept {
  return seat == Seat::Beta ? endpoints.beta_api : endpoints.api;
}

SessionSlot& session_slot(Seat seat, LauncherState& state) noexcept {
  return seat == Seat::Beta ? state.beta_session : state.session;
}

std::optional<std::string> server_address(Seat seat, const Endpoints& endpoints) {
  if (seat == Seat::Beta) return endpoints.beta_address;
  return std::nullopt;
}

asio::awaitable<error::Result<void>> play_seat(std::shared_ptr<LauncherState> state, Seat seat, std::optional<std::string> langue,
                                               std::optional<GameCopy> copy) {
  auto ready = ready_program(*state);
  if (!ready) co_return std::unexpected(std::move(ready).error());
  if (!copy) copy = GameCopy{state->install_dir(), std::move(*ready)};

  SessionSlot& slot = session_slot(seat, *state);
  auto guard = co_await slot.lock.lock();  // held until the ticket is wiped
  auto api = api::Api::make(state->http, api_base(seat, state->endpoints));
  if (!api) co_return std::unexpected(std::move(api).error());
  if (!slot.session) co_return std::unexpected(LauncherError::signed_out());

  auto asking = api->ticket(ticket_path(seat), slot.session->token.view());
  auto ticket = co_await std::move(asking);
  if (!ticket) {
    if (ticket.error().variant() == LauncherError::Variant::SessionExpired) {
      co_await forget_session(slot.session, seat == Seat::Beta);
    }
    co_return std::unexpected(std::move(ticket).error());
  }
  auto started =
      game::launch(copy->folder, copy->program, ticket->view(), game::language(langue), server_address(seat, state->endpoints));
  ticket->clear();
  co_return started;
}

asio::awaitable<error::Result<std::optional<GameCopy>>> update_beta(shell::AppHandle app, std::shared_ptr<LauncherState> state) {
  if (auto ready = ready_program(*state); !ready) co_return std::unexpected(std::move(ready).error());
  {
    auto guard = co_await state->beta_session.lock.lock();
    if (!state->beta_session.session) co_return std::unexpected(LauncherError::signed_out());
  }
  if (const auto& failed = state->http.setup_error()) co_return std::unexpected(*failed);
  auto run = BetaRun::begin(app, *state);
  if (!run) co_return std::unexpected(LauncherError::not_ready());

  update::Updater updater =
      update::Updater::beta(state->http, state->endpoints.game, state->endpoints.site, state->install_dir());
  // A published launcher that must come first ends the run with Relaunch,
  // as it does for the official copy; the hand-over is left to that update.
  updater.bundle = state->bundle;
  std::optional<update::WorkResult> result;
  {
    UpdateReport report(app);
    auto running = updater.run(report, false);
    result.emplace(co_await std::move(running));
  }
  error::Result<std::optional<GameCopy>> outcome = std::optional<GameCopy>{};
  if (!*result) {
    const std::string text = result->error().text();
    logger()->warn("copie bêta pas mise à jour error={}", text::log_safe(text));
    outcome = std::unexpected(LauncherError::beta(text));
  } else if (const auto* updated = std::get_if<update::Outcome::Updated>(&(*result)->value())) {
    logger()->info("copie bêta à jour version={} octets={} dossier={}", text::log_safe(updated->version), updated->planned,
                   text::lossy_path(updater.dir));
    outcome = std::optional<GameCopy>(GameCopy{updater.dir, updated->program});
  } else if ((*result)->is<update::Outcome::NotPublished>()) {
    logger()->info("pas de version de test : la bêta s'ouvre avec la copie officielle");
  } else {
    outcome = std::unexpected(LauncherError::beta("le lanceur doit d'abord se mettre à jour"));
  }
  run.reset();  // the official record back, `running` cleared, "maj" sent
  co_return outcome;
}

asio::awaitable<error::Result<void>> play_beta(shell::AppHandle app, std::shared_ptr<LauncherState> state,
                                               std::optional<std::string> langue) {
  auto updating = update_beta(app, state);
  auto copy = co_await std::move(updating);
  if (!copy) co_return std::unexpected(std::move(copy).error());
  auto playing = play_seat(std::move(state), Seat::Beta, std::move(langue), std::move(*copy));
  co_return co_await std::move(playing);
}

}  // namespace launcher_lib
