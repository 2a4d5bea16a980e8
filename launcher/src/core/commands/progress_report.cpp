/*
 * Carries update progress to the page and keeps the stored record in step with it. A report is
 * stored in the shared state under the update lock, then sent as an event; a failed send is only
 * logged. A beta run borrows the same record and busy flag, and its destructor gives both back.
 */
#include "core/commands/progress_report.hpp"

#include <utility>

#include "core/log.hpp"

namespace launcher_lib {

namespace {

void warn_not_sent(const std::string& error) { logger()->warn("progression non transmise à la fenêtre error={}", error); }

}  // namespace

std::expected<void, std::string> emit_progress(const shell::AppHandle& app, const update::Progress& progress) {
  std::string payload;
  payload.reserve(kProgressBuffer);
  update::append_json(payload, progress);
  return app.emit(kProgressEvent, std::move(payload));
}

void UpdateReport::report(const update::Progress& progress) {
  // The state is always managed before a run starts.
  const auto state = app_.state<LauncherState>();
  // The guard is a temporary, so the lock is released at the semicolon, before the emit.
  state->update.lock()->progress = progress;
  if (auto sent = emit_progress(app_, progress); !sent) warn_not_sent(sent.error());
}

std::optional<BetaRun> BetaRun::begin(const shell::AppHandle& app, LauncherState& state) {
  auto status = state.update.lock();
  // Check and set share one lock, so two calls cannot both begin.
  if (status->running || status->progress.phase != update::Phase::Ready) return std::nullopt;
  status->running = true;
  return BetaRun(status->progress, app);
}

// Clearing the source's active_ leaves the moved-from guard inert, so the record is restored once.
BetaRun::BetaRun(BetaRun&& other) noexcept
    : saved_(std::move(other.saved_)), app_(std::move(other.app_)), active_(std::exchange(other.active_, false)) {}

BetaRun::~BetaRun() {
  if (!active_) return;
  if (const auto state = app_.state<LauncherState>()) {
    auto status = state->update.lock();
    status->progress = saved_;
    status->running = false;
  }
  if (auto sent = emit_progress(app_, saved_); !sent) warn_not_sent(sent.error());
}

}  // namespace launcher_lib
