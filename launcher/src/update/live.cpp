#include "update/live.hpp"

#include <cmath>
#include <limits>

#include "update/update_log.hpp"

namespace launcher_lib::update {

std::uint64_t round_saturating(double value) noexcept {
  if (!(value > 0)) return 0;                // negative, zero and NaN
  const double rounded = std::round(value);  // halves away from zero
  // 2^64 is exactly representable; anything at or above it saturates.
  constexpr double kLimit = 18446744073709551616.0;
  if (rounded >= kLimit) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

Live::Live(bool beta, SteadyClock clock, std::chrono::nanoseconds sample_min)
    : scan_(std::make_shared<ScanCounters>()),
      record_(Progress::initial(beta)),
      clock_(clock ? std::move(clock) : SteadyClock([] { return std::chrono::steady_clock::now(); })),
      sample_min_(sample_min),
      last_sample_(clock_()) {}

Progress Live::record() const {
  std::lock_guard lock(record_mutex_);
  return record_;
}

void Live::scanning(std::string version, std::optional<LauncherNotice> notice) {
  std::lock_guard lock(record_mutex_);
  record_.phase = Phase::Scanning;
  record_.version = std::move(version);
  record_.launcher = std::move(notice);
}

void Live::set_totals(std::uint64_t total, std::span<const distribution::ReleaseFile> files) { set_totals(total, files.size()); }

void Live::set_totals(std::uint64_t total, std::size_t files) {
  std::lock_guard lock(record_mutex_);
  record_.total = total;
  record_.filesTotal = files;
}

Progress Live::snapshot() {
  Progress p = record();  // the record lock is released here

  switch (p.phase) {
    case Phase::Scanning:
    case Phase::Copying:
      p.done = scan_->bytes.load();
      p.filesDone = scan_->files.load();
      return p;
    case Phase::Launcher:
    case Phase::Downloading:
      p.done = std::min(p.total, download_bytes_.load());
      p.filesDone = download_files_.load();
      break;
    default: return p;
  }

  double average = 0;
  {
    std::lock_guard lock(speed_mutex_);
    const auto now = clock_();
    const auto elapsed = now > last_sample_ ? now - last_sample_ : std::chrono::steady_clock::duration::zero();
    if (elapsed >= sample_min_ && elapsed > std::chrono::steady_clock::duration::zero()) {
      const double seconds = std::chrono::duration<double>(elapsed).count();
      const std::uint64_t delta = p.done >= last_done_ ? p.done - last_done_ : 0;
      const double rate = static_cast<double>(delta) / seconds;
      average_ = average_ == 0 ? rate : kSpeedKeep * average_ + (1 - kSpeedKeep) * rate;
      last_sample_ = now;
      last_done_ = p.done;
    }
    average = average_;
  }

  p.speed = round_saturating(average);
  if (average > kEtaMinSpeed) {
    p.etaSecs = round_saturating(static_cast<double>(p.total - p.done) / average);
  } else {
    p.etaSecs.reset();
  }
  return p;
}

}  // namespace launcher_lib::update
