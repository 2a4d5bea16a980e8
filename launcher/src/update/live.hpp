// The live progress of one run.
//
//   Live live(/*beta=*/false);
//   live.scanning(version, notice);           // worker: hand-over to the game phases
//   live.scan_counters()->bytes += n;         // scan threads, no lock
//   live.download_bytes() += n;               // transfers, no lock
//   Progress now = live.snapshot();           // reporter, every tick
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "distribution/release_file.hpp"
#include "update/progress.hpp"

namespace launcher_lib::update {

// What the scan and copy worker threads have done: bytes and files. Shared by
// reference count so the threads can hold it; added to without any lock.
struct ScanCounters {
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> files{0};
};

// The monotonic clock the speed average reads; injectable for tests.
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// A speed sample is taken no more often than this.
inline constexpr std::chrono::milliseconds kSpeedSampleMin{500};
// Weight of the previous average when a sample is folded in.
inline constexpr double kSpeedKeep = 0.7;
// Below or at this average (bytes per second) no time estimate is given.
inline constexpr double kEtaMinSpeed = 1.0;

// The live progress of one run, shared by the worker, its threads and the
// reporting loop. The record lock and the speed lock are never held together.
class Live {
public:
  // Counters 0; record `Progress::initial(beta)`; speed: last done 0, average
  // 0, last sample now.
  explicit Live(bool beta, SteadyClock clock = {}, std::chrono::nanoseconds sample_min = kSpeedSampleMin);
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;

  // The scan counters, for the scan and copy threads.
  const std::shared_ptr<ScanCounters>& scan_counters() const noexcept { return scan_; }
  // Bytes received by the launcher download and the game downloads.
  std::atomic<std::uint64_t>& download_bytes() noexcept { return download_bytes_; }
  // Files finished by the downloads.
  std::atomic<std::uint64_t>& download_files() noexcept { return download_files_; }

  // Runs `change(record)` under the record lock: how the worker sets the
  // phase, the totals and the other fields. Keep it to a small change.
  template <class F>
  requires std::is_invocable_v<F&, Progress&>
  decltype(auto) with_record(F&& change) {
    std::lock_guard lock(record_mutex_);
    return std::invoke(change, record_);
  }
  // A copy of the record as the worker last set it (counters not applied).
  Progress record() const;

  // Phase "scanning", `version` and `launcher` set; nothing else changes.
  void scanning(std::string version, std::optional<LauncherNotice> notice);
  // `total` = total, `filesTotal` = the number of files; nothing else changes.
  void set_totals(std::uint64_t total, std::span<const distribution::ReleaseFile> files);
  void set_totals(std::uint64_t total, std::size_t files);

  // The record the page should see now: the counters of the phase applied,
  // and in "launcher" and "downloading" the speed and time estimate.
  Progress snapshot();

private:
  std::shared_ptr<ScanCounters> scan_;
  std::atomic<std::uint64_t> download_bytes_{0};
  std::atomic<std::uint64_t> download_files_{0};

  mutable std::mutex record_mutex_;
  Progress record_;

  SteadyClock clock_;
  std::chrono::nanoseconds sample_min_;
  std::mutex speed_mutex_;
  std::uint64_t last_done_ = 0;
  double average_ = 0;
  std::chrono::steady_clock::time_point last_sample_;
};

// A non-negative floating value rounded to the nearest integer, halves away
// from zero, as an unsigned 64-bit value (saturating; negative and NaN give 0).
std::uint64_t round_saturating(double value) noexcept;

}  // namespace launcher_lib::update
