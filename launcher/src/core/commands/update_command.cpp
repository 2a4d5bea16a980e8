#include "core/commands/update_command.hpp"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "core/commands/progress_report.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "runtime/blocking.hpp"
#include "update/run/run.hpp"
#include "update/self_update/self_update.hpp"

namespace launcher_lib {

error::Result<void> start_update(const shell::AppHandle& app, const std::shared_ptr<LauncherState>& state, bool full) {
  if (const auto& failed = state->http.setup_error()) { return std::unexpected(*failed); }
  {
    auto status = state->update.lock();
    if (status->running) {
      return {};  // one run at a time; this call's `full` is dropped
    }
    status->running = true;
    status->progress = update::Progress::initial(false);
    status->program.reset();
  }
  update::Updater updater =
      update::Updater::make(state->http, state->endpoints.game, state->endpoints.site, state->install_dir());
  updater.bundle = state->bundle;
  state->runtime().detach(update_task(app, std::move(updater), full));
  return {};
}

namespace {

void clear_running(const shell::AppHandle& app) noexcept {
  try {
    if (auto state = app.state<LauncherState>()) { state->update.lock()->running = false; }
  } catch (...) {
    // Out of memory looking the state up: nothing more can be done here.
  }
}

// Clears the busy flag when the task ends, whichever way it ends (an
// exception, or the task destroyed unfinished), unless `keep` was set.
struct ClearRunning {
  const shell::AppHandle& app;
  bool keep = false;
  ~ClearRunning() {
    if (!keep) clear_running(app);
  }
};

// After a successful hand-over this launcher ends.
void quit_after_hand_over(const shell::AppHandle& app) {
  logger()->info("nouveau lanceur ouvert : fermeture de celui-ci");
  if (app.backend() != nullptr) {
    app.exit();
    return;
  }
  logger()->flush();
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace

runtime::Task<void> update_task(shell::AppHandle app, update::Updater updater, bool full) {
  ClearRunning clear{app};
  UpdateReport report(app);
  while (true) {
    auto run = updater.run(report, full);
    update::WorkResult result = co_await std::move(run);
    if (!result) {
      logger()->warn("mise à jour impossible error={}", result.error().text());
      break;
    }
    if (const auto* updated = std::get_if<update::Outcome::Updated>(&result->value())) {
      logger()->info("jeu à jour version={} octets={} dossier={}", updated->version, updated->planned,
                     text::lossy_path(updater.dir));
      if (auto state = app.state<LauncherState>()) { state->update.lock()->program = std::filesystem::path(updated->program); }
      break;
    }
    if (result->is<update::Outcome::NotPublished>()) {
      logger()->warn("version officielle introuvable");
      break;
    }
    const auto& relaunch = result->as<update::Outcome::Relaunch>();
    auto hand_over = [bundle = relaunch.bundle] { return update::relaunch::swap_and_start_blocking(bundle); };
    auto handed = co_await runtime::blocking(std::move(hand_over));
    if (handed && *handed) {
      clear.keep = true;  // `running` stays set: this launcher is closing
      quit_after_hand_over(app);
      co_return;
    }
    const std::string error = !handed ? handed.error().text : handed->error().text();
    logger()->warn("nouveau lanceur non démarré error={}", error);
    updater.bundle.reset();  // the next run keeps this launcher
  }
}

}  // namespace launcher_lib
