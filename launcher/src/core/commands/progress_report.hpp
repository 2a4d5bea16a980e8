// How update runs reach the page: the "maj" event, the application's
// progress sink and the guard of a beta run.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/startup/state.hpp"
#include "shell/app.hpp"
#include "update/progress.hpp"

namespace launcher_lib {

inline constexpr const char* kProgressEvent = "maj";
// The JSON text of a record starts in a buffer of this size.
inline constexpr std::size_t kProgressBuffer = 128;

// Sends "maj" with the record's JSON form to every page, then to the native
// listeners. The first error (an invalid name, a delivery error) is given.
std::expected<void, std::string> emit_progress(const shell::AppHandle& app, const update::Progress& progress);

// The application's sink: stores a copy of each record in the state (under
// the update lock), then emits it; a failed emit is logged at WARN.
class UpdateReport final : public update::Report {
public:
  explicit UpdateReport(shell::AppHandle app) : app_(std::move(app)) {}
  void report(const update::Progress& progress) override;

private:
  shell::AppHandle app_;
};

// The guard of a beta run: while it lives the busy flag is set and the page
// follows the beta copy; released, it puts the main copy's record back,
// clears the flag and sends that record.
class BetaRun {
public:
  // Only when no run is under way and the stored record is "ready".
  static std::optional<BetaRun> begin(const shell::AppHandle& app, LauncherState& state);

  BetaRun(BetaRun&& other) noexcept;
  BetaRun& operator=(BetaRun&&) = delete;
  BetaRun(const BetaRun&) = delete;
  BetaRun& operator=(const BetaRun&) = delete;
  ~BetaRun();

  const update::Progress& saved() const noexcept { return saved_; }

private:
  BetaRun(update::Progress saved, shell::AppHandle app) : saved_(std::move(saved)), app_(std::move(app)) {}

  update::Progress saved_;
  shell::AppHandle app_;
  bool active_ = true;
};

}  // namespace launcher_lib
