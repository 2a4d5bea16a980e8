// The update worker: one run of one installation folder, from the published
// release description to an installation that holds that release.
//
//   Live live(updater.is_beta());
//   WorkResult result = co_await updater.work(live, full);
//   // Updated{version, program, notice, planned}, Relaunch{bundle}, NotPublished, or an UpdateError
//
// Phases, in order, each skipped when it has nothing to do:
//   "checking"     the release description, its target, the launcher notice
//   "launcher"     a newer launcher application downloaded beside the running
//                  one ("<app>.nouveau"); success ends the run with Relaunch
//   "scanning"     the pack manifest, the install list, the state and the
//                  journal, the scan of the installed files, the removal of
//                  files no longer published
//   "copying"      beta copy only: contents copied from the main installation
//   "downloading"  lot ranges beside single objects, each file put in place
//                  as soon as it is complete
//   "installing"   the new manifest moved into place, the state saved, the
//                  downloads folder removed, the journal re-dated
//
// The worker never reports "ready" or "failed": `Updater::run` (run.hpp)
// builds the final record from its result. Every limit and delay it uses is
// in `WorkOptions`, so tests can shorten them; `Updater::work` uses the
// defaults.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "distribution/release.hpp"
#include "distribution/target.hpp"
#include "http/http.hpp"
#include "runtime/runtime.hpp"
#include "update/downloads/lots.hpp"
#include "update/downloads/transfer.hpp"
#include "update/installation/writes.hpp"
#include "update/live.hpp"
#include "update/progress.hpp"
#include "update/self_update/relaunch.hpp"
#include "update/update_error.hpp"
#include "update/updater.hpp"

namespace launcher_lib::update {

// The release description of the main copy and of the beta copy.
inline constexpr std::string_view kReleaseFile = "version.json";
inline constexpr std::string_view kBetaReleaseFile = "version-beta.json";
// The largest release description body.
inline constexpr std::uint64_t kReleaseBodyLimit = 65'536;
// The downloads folder inside the state folder.
inline constexpr std::string_view kDownloadsFolder = "telechargements";
// The installed pack manifest, relative to the installation folder; the same
// text is its path in the installation state.
inline constexpr std::string_view kManifestPath = "game/paquet.json";
// A lot index is used from this many distinct contents on.
inline constexpr std::size_t kLotIndexMinContents = 1'000;
// A larger lot index object is ignored.
inline constexpr std::uint64_t kLotIndexMaxSize = 268'435'456;
// The message of an unsafe published launcher file name, followed by the path.
inline constexpr std::string_view kLauncherFileText = "fichier du lanceur : ";

// The limits and delays of one run; the defaults are the published ones.
struct WorkOptions {
  std::uint64_t release_limit = kReleaseBodyLimit;
  std::size_t lot_index_min_contents = kLotIndexMinContents;
  std::uint64_t lot_index_max_size = kLotIndexMaxSize;
  // The pack manifest, the lot index and the launcher files.
  fetch::FetchLimits fetch;
  // The single objects.
  TransferOptions transfers;
  // The lot downloads.
  lots::LotOptions lots;
  // The journal's clocks (wall clock, uptime). The state load, which may
  // outlive a run that stops early, holds a copy: clocks capture by value.
  writes::Clocks journal;
  // The journal of a finished run is removed this long after it, unless
  // another run re-dated it.
  std::chrono::nanoseconds clear_delay = writes::kClearDelay;
  // The downloads' periodic state save.
  SteadyClock save_clock;
  std::chrono::nanoseconds save_interval = kSaveInterval;
  // Settings of the bulk transport made for the lot downloads; none: the
  // defaults, as the shared transport of the launcher has them.
  std::optional<http::Settings> bulk_settings;
};

// "<dir>/.avorane/telechargements".
std::filesystem::path downloads_folder(const std::filesystem::path& dir);
// The address of the release description of this copy.
std::string release_url(const Updater& updater);

// `Updater::work` with explicit options. The updater and `live` must outlive
// the operation.
runtime::Task<WorkResult> work(const Updater& updater, Live& live, bool full, WorkOptions options = {});

// The steps of `work`, each awaited by it (the references it passes outlive
// them). Exposed for the worker's own tests.
namespace worker {

// The release description, read and checked: the release, or the result that
// ends the run (NotPublished for the beta copy's 404, or an UpdateError).
runtime::Task<std::expected<distribution::Release, WorkResult>> read_release(const Updater& updater, const WorkOptions& options);

// Phase "launcher": the published launcher downloaded into the sibling
// "nouveau" of the running application folder. The hand-over record, or
// nothing (no bundle, nothing published, already running it, or a failure,
// logged at WARN "nouveau lanceur non téléchargé" {error} with the phase set
// back to "checking").
runtime::Task<std::optional<relaunch::SelfUpdate>> download_launcher(const Updater& updater, Live& live,
                                                                     const distribution::TargetLauncher& launcher,
                                                                     const WorkOptions& options);
// The application package of `download_launcher`. Nothing when the running
// program is not published (WARN "programme du lanceur publié introuvable :
// remplacement ignoré" {program}) or is the published one; an UpdateError
// once the download has begun.
runtime::Task<std::expected<std::optional<relaunch::SelfUpdate>, UpdateError>> download_app(
    const Updater& updater, Live& live, const distribution::LauncherPackage::App& app, const WorkOptions& options);

// The game phases, from the hand-over of the launcher phase ("scanning" set)
// to the end of the run.
runtime::Task<WorkResult> game_phases(const Updater& updater, Live& live, bool full, distribution::Release release,
                                      distribution::Target target, std::optional<LauncherNotice> notice,
                                      const WorkOptions& options);

// The lot index of the release, downloaded into the downloads folder and
// read; nothing when it is too large, cannot be fetched or cannot be read
// (each logged at WARN), or when its address cannot be made.
runtime::Task<std::optional<distribution::lots::LotIndex>> lot_index(const Updater& updater, const distribution::Blob& index,
                                                                     const std::filesystem::path& downloads,
                                                                     const WorkOptions& options);

// Closes a write period at the end of a run: re-dates the journal and starts
// its removal `clear_delay` later (a detached task). A journal that cannot be
// re-dated is logged at WARN "marque des écritures non redatée" {error}; only
// a failure of the blocking task itself is an error.
runtime::Task<std::expected<void, UpdateError>> writes_done(const Updater& updater, const WorkOptions& options);

}  // namespace worker

}  // namespace launcher_lib::update
