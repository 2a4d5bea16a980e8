// The updater (which installation folder a run updates, and from where) and
// the live progress of one run.
//
//   Updater main = Updater::make(http, endpoints.game, endpoints.site, dir);
//   Updater beta = Updater::beta(http, endpoints.game, endpoints.site, dir);  // dir/"beta"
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
#include <filesystem>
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
#include "http/http.hpp"
#include "runtime/runtime.hpp"
#include "update/progress.hpp"
#include "update/self_update/relaunch.hpp"
#include "update/update_error.hpp"

namespace launcher_lib::update {

// The platform key of this build.
inline constexpr std::string_view kPlatform = "macos-x86_64";
// The beta copy lives in this folder of the main installation folder.
inline constexpr std::string_view kBetaFolder = "beta";

// `base` and `site` with every trailing "/" removed.
std::string without_trailing_slashes(std::string_view address);

// One installation folder to update. A plain value: it can be run more than once.
struct Updater {
  http::Http http;                                // a copy of the shared HTTPS client
  std::string base;                               // game distribution address, no trailing "/"
  std::string site;                               // site address, no trailing "/"
  std::filesystem::path dir;                      // the folder this run updates
  std::optional<std::filesystem::path> official;  // beta copy only: the main folder
  std::optional<relaunch::SelfUpdate> bundle;     // the running launcher, when known
  std::string platform;                           // always kPlatform

  // The main copy's updater; `official` and `bundle` absent.
  static Updater make(http::Http client, std::string_view base, std::string_view site, std::filesystem::path folder);
  // The beta copy's: `make` with `main_folder / "beta"`, `official` = main_folder.
  static Updater beta(http::Http client, std::string_view base, std::string_view site, std::filesystem::path main_folder);

  // The run updates the beta copy.
  bool is_beta() const noexcept { return official.has_value(); }

  // The result when the release has no target for `platform`: the main copy
  // fails with Unsupported; the beta copy logs at INFO "version de test pas
  // publiée pour cet ordinateur" {plateforme} and ends with NotPublished.
  WorkResult unsupported() const;

  // Defined beside the step they belong to:
  // The address of an object: base + "/objets/" + the digest's first two
  // characters + "/" + the digest (fetch.cpp).
  std::expected<std::string, UpdateError> object_url(std::string_view digest) const;
  // The notice of a newer published launcher, or nothing (self_update.cpp).
  std::optional<LauncherNotice> launcher_notice(std::string_view latest, std::string_view minimum,
                                                std::string_view download) const;
  // One run of the update worker over `dir` (worker.cpp).
  runtime::Task<WorkResult> work(class Live& live, bool full) const;
  // One update run with its reports: a fresh `Live`, then `run_with` (run.hpp)
  // driving `work` (worker.cpp).
  runtime::Task<WorkResult> run(Report& report, bool full);
};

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
