// The worker's game phases: "scanning", "copying", "downloading" and
// "installing", from the hand-over of the launcher phase to `Updated`.
//
// Every blocking step runs through `runtime::blocking`, which waits for a
// step that has started to end even when the run is cancelled meanwhile: the
// threads of a scan or a seed copy refer to the run's `Live`, and the worker
// gives nothing back before they are done with it. Two kinds of jobs are not waited for, as they own
// all they use and touch neither `Live` nor the installation: the state load,
// which runs beside the pack manifest's steps (a run that stops meanwhile
// drops its result), and the freeing of the run's large lists.

// See runtime.cpp: the strand wrapped as an executor trips a false
// -Wnull-dereference in g++ 12 at -O2.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "distribution/hasher.hpp"
#include "distribution/paths.hpp"
#include "pack/manifest.hpp"
#include "update/disk.hpp"
#include "update/downloads/fetch.hpp"
#include "update/installation/removal.hpp"
#include "update/installation/scan.hpp"
#include "update/installation/seed.hpp"
#include "update/installation/state.hpp"
#include "update/run/worker.hpp"
#include "update/update_log.hpp"

namespace launcher_lib::update {

namespace asio = boost::asio;

namespace {

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) noexcept { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

UpdateError task_error(const runtime::BlockingFailure& failure) { return UpdateError::from_blocking_failure(failure.text); }

// A blocking step of the game phases with its two failures as one: the call
// that could not run or threw, and the file-system error it returned.
//
//   auto made = co_await step(std::move(make));   // fn: std::expected<T, IoError>, or any other value
//   if (!made) co_return Failure(std::move(made.error()));
template <class R>
struct StepOf {
  using Value = R;
  static constexpr bool kIo = false;
};
template <class T>
struct StepOf<std::expected<T, common::IoError>> {
  using Value = T;
  static constexpr bool kIo = true;
};
template <class F>
using step_value_t = typename StepOf<runtime::blocking_value_t<F>>::Value;

template <class F>
runtime::Task<std::expected<step_value_t<F>, UpdateError>> step(F fn) {
  using R = runtime::blocking_value_t<F>;
  using Result = std::expected<step_value_t<F>, UpdateError>;
  auto done = co_await runtime::blocking(std::move(fn));
  if (!done) co_return std::unexpected(task_error(done.error()));
  if constexpr (std::is_void_v<R>) {
    co_return Result();
  } else if constexpr (StepOf<R>::kIo) {
    if (!*done) co_return std::unexpected(UpdateError::from(std::move(done->error())));
    if constexpr (std::is_void_v<step_value_t<F>>) {
      co_return Result();
    } else {
      co_return Result(std::move(**done));
    }
  } else {
    co_return Result(std::move(*done));
  }
}

// The installed manifest's bytes when they are exactly the published ones.
std::optional<std::string> installed_manifest(const std::filesystem::path& path, const distribution::Blob& published) {
  auto bytes = disk::read_whole_file(path);
  if (!bytes || bytes->size() != published.size) return std::nullopt;
  distribution::Hasher hasher;
  hasher.update(*bytes);
  if (hasher.finish().sha256 != published.sha256) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

namespace worker {

runtime::Task<std::optional<distribution::lots::LotIndex>> lot_index(const Updater& updater, const distribution::Blob& index,
                                                                     const std::filesystem::path& downloads,
                                                                     const WorkOptions& options) {
  if (index.size > options.lot_index_max_size) {
    logger()->warn("index des lots trop grand : ignoré taille={}", index.size);
    co_return std::nullopt;
  }
  // The address first: it checks the digest that names the part file.
  auto url = object_url(updater, index.sha256);
  if (!url) co_return std::nullopt;
  const std::filesystem::path part = downloads / ("lots-" + index.sha256 + std::string(kPartSuffix));
  // A counter of its own: these bytes never show in the progress.
  std::atomic<std::uint64_t> received{0};
  auto fetched = co_await fetch::fetch(std::move(*url), part, updater.http, index, received, /*skip_sync=*/true, options.fetch);
  if (!fetched) {
    logger()->warn("index des lots non reçu : fichiers un par un error={}", fetched.error().text());
    co_return std::nullopt;
  }
  auto reading = [part] { return read_lot_index_blocking(part); };
  auto read = co_await runtime::blocking(std::move(reading));
  if (!read) co_return std::nullopt;
  if (!*read) {
    logger()->warn("index des lots illisible : fichiers un par un error={}", read->error());
    co_return std::nullopt;
  }
  co_return std::move(**read);
}

runtime::Task<std::expected<void, UpdateError>> writes_done(const Updater& updater, const WorkOptions& options) {
  auto redate = [dir = updater.dir, clocks = options.journal] { return redate_journal_blocking(dir, clocks); };
  auto redated = co_await runtime::blocking(std::move(redate));
  if (!redated) co_return std::unexpected(task_error(redated.error()));
  if (!*redated) {
    logger()->warn("marque des écritures non redatée error={}", redated->error().text());
    co_return std::expected<void, UpdateError>{};
  }
  // The journal goes once no later write has re-dated it; nobody waits.
  const auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, writes::clear_later(updater.dir, **redated, options.clear_delay), [](std::exception_ptr) {});
  co_return std::expected<void, UpdateError>{};
}

namespace {

// The scanning phase's pack manifest (the installed one when it is the
// published one, else downloaded into the downloads folder) and the install
// list built from it.
struct PackList {
  std::vector<distribution::ReleaseFile> files;
  std::optional<std::filesystem::path> downloaded_manifest;  // to move into place when installing
};

runtime::Task<std::expected<PackList, UpdateError>> pack_list(const Updater& updater, Live& live,
                                                              const distribution::Release& release,
                                                              const distribution::Target& target, const WorkOptions& options) {
  using Failure = std::unexpected<UpdateError>;
  const std::filesystem::path downloads = downloads_folder(updater.dir);
  const std::filesystem::path manifest_path = updater.dir / kManifestPath;
  const distribution::Blob& manifest_blob = release.pack.manifest;
  const auto executor = co_await asio::this_coro::executor;

  // The pack manifest: the installed one when it is the published one.
  std::optional<std::filesystem::path> downloaded_manifest;
  std::string manifest_bytes;
  {
    auto check = [manifest_path, manifest_blob] { return installed_manifest(manifest_path, manifest_blob); };
    auto installed = co_await runtime::blocking(std::move(check));
    if (installed && *installed) {
      manifest_bytes = std::move(**installed);
    } else {
      // The address first: it checks the digest that names the part file.
      auto url = object_url(updater, manifest_blob.sha256);
      if (!url) co_return Failure(std::move(url.error()));
      const std::filesystem::path part = downloads / ("paquet-" + manifest_blob.sha256 + std::string(kPartSuffix));
      auto fetched = co_await fetch::fetch(std::move(*url), part, updater.http, manifest_blob, live.download_bytes(),
                                           /*skip_sync=*/false, options.fetch);
      if (!fetched) { co_return Failure(UpdateError::from_download(std::string(kManifestPath), std::move(fetched.error()))); }
      auto read_part = [part] { return disk::read_whole_file(part); };
      auto read = co_await step(std::move(read_part));
      if (!read) co_return Failure(std::move(read.error()));
      manifest_bytes = std::move(*read);
      downloaded_manifest = part;
    }
  }
  auto manifest = pack::Manifest::from_json(manifest_bytes);
  manifest_bytes = std::string();
  if (!manifest) co_return Failure(UpdateError(UpdateError::Unreadable{manifest.error().text()}));

  // The install list.
  auto listed = release_unreadable(release.install_files_for(target, std::move(*manifest)));
  runtime::release_on_pool(executor, std::move(*manifest));  // its paths, copied into the list
  if (!listed) co_return Failure(std::move(listed.error()));
  PackList list{std::move(*listed), std::move(downloaded_manifest)};
  co_return std::move(list);
}

}  // namespace

namespace {

// What the scanning phase leaves to the next ones.
struct Scanned {
  state::State state;
  std::vector<distribution::ReleaseFile> needed;             // to copy or download
  std::optional<std::filesystem::path> downloaded_manifest;  // to move into place when installing
};

// What the journal's verdict asks of the loaded state: a stale journal is
// cleared; after one that may have lost writes, the files written since it
// opened are forgotten, and their paths are given to be read again.
runtime::Task<std::expected<std::optional<std::unordered_set<std::string>>, UpdateError>> heed_journal(
    const std::filesystem::path& dir, state::State& state, const writes::Verdict& verdict) {
  using Reread = std::optional<std::unordered_set<std::string>>;
  switch (verdict.kind) {
    case writes::Verdict::Kind::Absent:
    case writes::Verdict::Kind::Recent: break;
    case writes::Verdict::Kind::Stale: {
      auto clear = [dir] { clear_journal_blocking(dir); };
      auto cleared = co_await step(std::move(clear));
      if (!cleared) co_return std::unexpected(std::move(cleared.error()));
      break;
    }
    case writes::Verdict::Kind::Unreadable: co_return Reread(forget_written_since(state, std::nullopt));
    case writes::Verdict::Kind::Interrupted: co_return Reread(forget_written_since(state, verdict.depuis));
  }
  co_return Reread();
}

// Removes the files no longer published (kept: those of `files`, and the
// pack manifest).
runtime::Task<std::expected<void, UpdateError>> remove_unpublished(const std::filesystem::path& dir, state::State& state,
                                                                   const std::vector<distribution::ReleaseFile>& files,
                                                                   bool full) {
  // Views of `files`, which lives until the removal has ended.
  KeptSet kept = lowercase_paths(files, distribution::fold_ascii(kManifestPath));
  auto remove = [dir, state = std::move(state), kept = std::move(kept), full]() mutable {
    return remove_stale_blocking(dir, std::move(state), std::move(kept), full);
  };
  auto removal = co_await step(std::move(remove));
  if (!removal) co_return std::unexpected(std::move(removal.error()));
  state = std::move(removal->state);
  if (removal->removed > 0) logger()->info("fichiers retirés supprimés removed={}", removal->removed);
  co_return std::expected<void, UpdateError>{};
}

// Phase "scanning": the downloads folder, the pack manifest and the install
// list beside the state load, the journal's verdict, the scan of the
// installed files and the removal of those no longer published.
runtime::Task<std::expected<Scanned, UpdateError>> scanning(const Updater& updater, Live& live, bool full,
                                                            const distribution::Release& release,
                                                            const distribution::Target& target, const WorkOptions& options) {
  using Failure = std::unexpected<UpdateError>;
  const std::filesystem::path& dir = updater.dir;
  const std::filesystem::path downloads = downloads_folder(dir);
  // Lent to the scan, which is always waited for.
  const std::shared_ptr<Live> shared_live(std::shared_ptr<Live>(), &live);
  // The lists of a large installation hold tens of thousands of strings:
  // once done with, they are freed on the pool, unwaited.
  const auto executor = co_await asio::this_coro::executor;

  auto make = [downloads] { return disk::create_folders(downloads); };
  auto made = co_await step(std::move(make));
  if (!made) co_return Failure(std::move(made.error()));

  // The state and the journal's verdict, read on the pool while the pack
  // manifest is checked, read and listed. The load owns what it uses: a run
  // that stops meanwhile only drops its result.
  auto load = [dir, clocks = options.journal] { return load_state_blocking(dir, clocks); };
  auto loading = co_await runtime::start_blocking(std::move(load));

  // The pack manifest and the install list. Their error is given only once
  // the journal's verdict is handled: a stale journal is cleared whatever
  // becomes of the manifest.
  auto listed = co_await pack_list(updater, live, release, target, options);

  // The state as loaded, and what the journal says of it.
  auto loaded = co_await loading.result();
  if (!loaded) co_return Failure(task_error(loaded.error()));
  state::State state = std::move(loaded->state);
  auto reread = co_await heed_journal(dir, state, loaded->verdict);
  if (!reread) co_return Failure(std::move(reread.error()));
  if (!listed) co_return Failure(std::move(listed.error()));
  std::optional<std::filesystem::path> downloaded_manifest = std::move(listed->downloaded_manifest);
  std::vector<distribution::ReleaseFile> files = std::move(listed->files);

  // The scanning totals, then the scan.
  live.set_totals(scan_total(files, full, *reread), files);
  auto scan = [dir, files = std::move(files), state = std::move(state), full, shared_live]() mutable {
    return scan_blocking(dir, std::move(files), std::move(state), full, shared_live);
  };
  auto scanned = co_await step(std::move(scan));
  if (!scanned) co_return Failure(std::move(scanned.error()));
  std::vector<distribution::ReleaseFile> needed = std::move(scanned->needed);
  files = std::move(scanned->files);
  state = std::move(scanned->state);

  // After a journal that may have lost writes: the state as it now is,
  // then no journal.
  if (*reread) {
    auto save = [dir, copy = state] { return save_state_and_clear_blocking(dir, copy); };
    auto saved = co_await step(std::move(save));
    if (!saved) co_return Failure(std::move(saved.error()));
  }

  auto removed = co_await remove_unpublished(dir, state, files, full);
  if (!removed) co_return Failure(std::move(removed.error()));
  runtime::release_on_pool(executor, std::move(files));  // no longer needed
  Scanned result{std::move(state), std::move(needed), std::move(downloaded_manifest)};
  co_return std::move(result);
}

// Phase "copying", beta copy only: takes what it can of `needed` from the
// main installation, recording the copies in `state`. Whether anything was
// copied (a write period was opened).
runtime::Task<std::expected<bool, UpdateError>> copying(const Updater& updater, Live& live, state::State& state,
                                                        std::vector<distribution::ReleaseFile>& needed,
                                                        const WorkOptions& options) {
  using Failure = std::unexpected<UpdateError>;
  if (!updater.official || needed.empty()) co_return false;
  const std::filesystem::path& dir = updater.dir;
  const std::filesystem::path downloads = downloads_folder(dir);
  // Lent to the seed copy, which is always waited for.
  const std::shared_ptr<Live> shared_live(std::shared_ptr<Live>(), &live);
  auto sources = [official = *updater.official] { return seed_sources_blocking(official); };
  auto known = co_await step(std::move(sources));
  if (!known) co_return Failure(std::move(known.error()));
  if (known->empty()) co_return false;
  const seed::Candidates candidates = seed::candidates(needed, *known);
  if (candidates.files == 0) co_return false;
  live.scan_counters()->bytes.store(0, std::memory_order_relaxed);
  live.scan_counters()->files.store(0, std::memory_order_relaxed);
  live.with_record([&](Progress& p) {
    p.phase = Phase::Copying;
    p.total = candidates.bytes;
    p.filesTotal = candidates.files;
    p.done = 0;
    p.filesDone = 0;
  });
  auto copy = [dir, official = *updater.official, downloads, needed = std::move(needed), index = std::move(*known),
               state = std::move(state), shared_live, clocks = options.journal]() mutable {
    return seed_copy_blocking(dir, official, downloads, std::move(needed), std::move(index), std::move(state), shared_live,
                              clocks);
  };
  auto seeded = co_await step(std::move(copy));
  if (!seeded) co_return Failure(std::move(seeded.error()));
  state = std::move(seeded->state);
  needed = std::move(seeded->needed);
  co_return true;
}

// The downloads of phase "downloading": which lots carry the contents of
// `needed`, and the bytes planned.
struct Planned {
  lots::Plan plan;
  std::uint64_t bytes = 0;
};

// The contents to fetch and the lots that carry them (still shown as the
// phase before), then the phase set with the bytes planned.
runtime::Task<Planned> plan_downloads(const Updater& updater, Live& live, std::vector<distribution::ReleaseFile> needed,
                                      const distribution::Release& release, const WorkOptions& options) {
  const std::size_t needed_files = needed.size();
  std::vector<Group> groups = group_by_content(needed);
  needed = std::vector<distribution::ReleaseFile>();
  const std::filesystem::path downloads = downloads_folder(updater.dir);
  std::optional<distribution::lots::LotIndex> index;
  if (groups.size() >= options.lot_index_min_contents && release.pack.lots) {
    index = co_await lot_index(updater, *release.pack.lots, downloads, options);
  }
  Planned planned;
  if (index) {
    planned.plan = lots::plan(*index, std::move(groups));
    index.reset();
  } else {
    planned.plan.single = std::move(groups);
  }
  for (const auto& lot : planned.plan.lots) planned.bytes = add_saturating(planned.bytes, lot.end - lot.start);
  for (const auto& group : planned.plan.single) planned.bytes = add_saturating(planned.bytes, group.blob.size);
  live.download_bytes().store(0, std::memory_order_relaxed);
  live.download_files().store(0, std::memory_order_relaxed);
  live.with_record([&](Progress& p) {
    p.phase = Phase::Downloading;
    p.total = planned.bytes;
    p.done = 0;
    p.filesTotal = needed_files;
    p.filesDone = 0;
  });
  co_return std::move(planned);
}

// Phase "downloading": the write period opened before the first file is
// written (when there is any to write), then the lots beside the single
// objects, then what the lots handed back; `state` records each file put in
// place.
runtime::Task<std::expected<void, UpdateError>> downloading(const Updater& updater, Live& live, state::State& state,
                                                            lots::Plan plan, bool writing, const WorkOptions& options) {
  using Failure = std::unexpected<UpdateError>;
  const std::filesystem::path& dir = updater.dir;
  const auto executor = co_await asio::this_coro::executor;
  if (writing) {
    auto begin = [dir, clocks = options.journal] { return begin_writes_blocking(dir, clocks); };
    auto begun = co_await step(std::move(begin));
    if (!begun) co_return Failure(std::move(begun.error()));
  }
  Sink sink(downloads_folder(dir), live, std::move(state), options.save_clock, options.save_interval, options.journal);
  std::optional<http::Http> bulk;
  if (!plan.lots.empty()) {
    bulk = http::Http::bulk(executor, options.bulk_settings.value_or(http::Settings{}));
    if (const auto& error = bulk->setup_error()) co_return Failure(UpdateError(UpdateError::Unreadable{error->fmt()}));
  }
  auto downloaded =
      co_await lots::download_planned(updater, std::move(plan), std::move(bulk), sink, options.lots, options.transfers);
  if (!downloaded) co_return Failure(std::move(downloaded.error()));
  state = sink.take_state();
  co_return std::expected<void, UpdateError>{};
}

// Phase "installing": a downloaded pack manifest moved into the installed
// one's place, the manifest recorded and the state saved (on every run that
// gets here), the downloads folder removed, and when anything was written,
// the journal re-dated and cleared a little later.
runtime::Task<std::expected<void, UpdateError>> installing(const Updater& updater, Live& live, state::State state,
                                                           const std::optional<std::filesystem::path>& downloaded_manifest,
                                                           const distribution::Blob& manifest_blob, bool wrote,
                                                           const WorkOptions& options) {
  using Failure = std::unexpected<UpdateError>;
  const std::filesystem::path& dir = updater.dir;
  const std::filesystem::path downloads = downloads_folder(dir);
  const std::filesystem::path manifest_path = dir / kManifestPath;
  const auto executor = co_await asio::this_coro::executor;
  live.with_record([](Progress& p) { p.phase = Phase::Installing; });
  if (downloaded_manifest) {
    auto moved = co_await move_into_place(*downloaded_manifest, manifest_path);
    if (!moved) co_return Failure(std::move(moved.error()));
  }
  auto stat = [manifest_path] { return file_metadata(manifest_path); };
  auto metadata = co_await step(std::move(stat));
  if (!metadata) co_return Failure(std::move(metadata.error()));
  state.record(std::string(kManifestPath), manifest_blob, *metadata);
  // The save is waited for, so the state can be lent.
  auto save = [&dir, &state] { return state.save(dir); };
  auto saved = co_await step(std::move(save));
  if (!saved) co_return Failure(std::move(saved.error()));
  runtime::release_on_pool(executor, std::move(state));
  // Whatever stops the removal of the downloads folder is ignored.
  auto tidy = [downloads] {
    std::error_code ignored;
    std::filesystem::remove_all(downloads, ignored);
  };
  (void)co_await runtime::blocking(std::move(tidy));
  if (wrote) {
    auto closed = co_await writes_done(updater, options);
    if (!closed) co_return Failure(std::move(closed.error()));
  }
  co_return std::expected<void, UpdateError>{};
}

}  // namespace

runtime::Task<WorkResult> game_phases(const Updater& updater, Live& live, bool full, distribution::Release release,
                                      distribution::Target target, std::optional<LauncherNotice> notice,
                                      const WorkOptions& options) {
  using Failure = std::unexpected<UpdateError>;
  auto scanned = co_await scanning(updater, live, full, release, target, options);
  if (!scanned) co_return Failure(std::move(scanned.error()));
  state::State state = std::move(scanned->state);
  std::vector<distribution::ReleaseFile> needed = std::move(scanned->needed);
  const std::optional<std::filesystem::path> downloaded_manifest = std::move(scanned->downloaded_manifest);

  auto copied = co_await copying(updater, live, state, needed, options);
  if (!copied) co_return Failure(std::move(copied.error()));

  const bool writing = !needed.empty();
  Planned planned = co_await plan_downloads(updater, live, std::move(needed), release, options);
  auto downloaded = co_await downloading(updater, live, state, std::move(planned.plan), writing, options);
  if (!downloaded) co_return Failure(std::move(downloaded.error()));

  auto installed = co_await installing(updater, live, std::move(state), downloaded_manifest, release.pack.manifest,
                                       *copied || writing, options);
  if (!installed) co_return Failure(std::move(installed.error()));
  co_return WorkResult(Outcome(Outcome::Updated{release.version, target.program, std::move(notice), planned.bytes}));
}

}  // namespace worker

}  // namespace launcher_lib::update
