// The worker's first phases: the release description, the target, the
// launcher notice and the download of a newer launcher. The game phases are
// in worker_game.cpp.

// See runtime.cpp: the strand wrapped as an executor trips a false
// -Wnull-dereference in g++ 12 at -O2.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "update/run/worker.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>

#include "distribution/paths.hpp"
#include "update/disk.hpp"
#include "update/downloads/fetch.hpp"
#include "update/installation/removal.hpp"
#include "update/run/run.hpp"
#include "update/self_update/self_update.hpp"
#include "update/self_update/siblings.hpp"
#include "update/update_log.hpp"

namespace launcher_lib::update {

namespace {

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) noexcept { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

std::filesystem::path downloads_folder(const std::filesystem::path& dir) { return state_folder(dir) / kDownloadsFolder; }

std::string release_url(const Updater& updater) {
  std::string url = updater.base;
  url += '/';
  url += updater.is_beta() ? kBetaReleaseFile : kReleaseFile;
  return url;
}

runtime::Task<WorkResult> Updater::work(Live& live, bool full) const { return update::work(*this, live, full); }

runtime::Task<WorkResult> Updater::run(Report& report, bool full) {
  Live live(is_beta());
  // Captures a pointer and a flag only: safe inside the co_await expression.
  auto task = run_with(report, live, [this, full](Live& l) { return work(l, full); });
  co_return co_await std::move(task);
}

namespace worker {

runtime::Task<std::expected<distribution::Release, WorkResult>> read_release(const Updater& updater, const WorkOptions& options) {
  using Failed = std::unexpected<WorkResult>;
  const auto unreachable = [] { return Failed(WorkResult(std::unexpected(UpdateError(UpdateError::Unreachable{})))); };
  const std::string url = release_url(updater);

  http::Bytes body;
  if (!updater.is_beta()) {
    auto got = co_await updater.http.get(url, options.release_limit);
    if (!got) co_return unreachable();
    body = std::move(*got);
  } else {
    // The status is judged after the body has been read, as `get` does.
    http::Request request = http::Request::get(url);
    auto sent = co_await updater.http.send(std::move(request));
    if (!sent) co_return unreachable();
    const std::uint16_t status = sent->status();
    auto read = co_await http::read_body(std::move(*sent), options.release_limit);
    if (!read) co_return unreachable();
    if (status == 404) co_return Failed(WorkResult(Outcome(Outcome::NotPublished{})));
    if (status != 200) co_return unreachable();
    body = std::move(*read);
  }

  auto release = distribution::Release::from_json(body);
  body = http::Bytes();  // released once read
  if (!release) {
    co_return Failed(WorkResult(std::unexpected(UpdateError(UpdateError::Unreadable{std::move(release.error())}))));
  }
  co_return std::move(*release);
}

runtime::Task<std::expected<std::optional<relaunch::SelfUpdate>, UpdateError>> download_app(
    const Updater& updater, Live& live, const distribution::LauncherPackage::App& app, const WorkOptions& options) {
  using Result = std::expected<std::optional<relaunch::SelfUpdate>, UpdateError>;
  const relaunch::SelfUpdate& bundle = *updater.bundle;

  // The running program among the published files.
  const std::optional<std::string> program = relaunch::program_in_app(bundle);
  const distribution::ReleaseFile* published = nullptr;
  if (program) {
    for (const auto& file : app.files) {
      if (file.path == *program) {
        published = &file;
        break;
      }
    }
  }
  if (published == nullptr) {
    logger()->warn("programme du lanceur publié introuvable : remplacement ignoré program={}", program.value_or(""));
    co_return Result(std::nullopt);
  }
  // Already the running one: nothing to replace.
  if (co_await is_running(bundle.exe, published->blob)) co_return Result(std::nullopt);

  // The download begins.
  std::uint64_t total = 0;
  for (const auto& file : app.files) total = add_saturating(total, file.blob.size);
  live.with_record([&](Progress& p) {
    p.phase = Phase::Launcher;
    p.total = total;
    p.filesTotal = app.files.size();
  });

  // What an earlier attempt left in the new folder and the release no
  // longer lists goes first.
  const std::filesystem::path destination = relaunch::sibling(bundle.app, relaunch::kNewSuffix);
  PathSet known;
  known.reserve(app.files.size());
  for (const auto& file : app.files) known.insert(file.path);
  auto removal = [destination, known = std::move(known)]() mutable { remove_unknown_blocking(destination, std::move(known)); };
  auto removed = co_await runtime::blocking(std::move(removal));
  if (!removed) co_return std::unexpected(UpdateError::from_blocking_failure(removed.error().text));

  // One file after another.
  for (const auto& file : app.files) {
    if (!distribution::is_safe_path(file.path)) {
      co_return std::unexpected(UpdateError(UpdateError::Unreadable{std::string(kLauncherFileText) + file.path}));
    }
    const std::filesystem::path target = destination / file.path;
    if (target.has_parent_path()) {
      auto make = [folder = target.parent_path()] { return disk::create_folders(folder); };
      auto made = co_await runtime::blocking(std::move(make));
      if (!made) co_return std::unexpected(UpdateError::from_blocking_failure(made.error().text));
      if (!*made) co_return std::unexpected(UpdateError::from(std::move(made->error())));
    }
    auto url = object_url(updater, file.blob.sha256);
    if (!url) co_return std::unexpected(std::move(url.error()));
    auto fetched = co_await fetch::fetch(std::move(*url), target, updater.http, file.blob, live.download_bytes(),
                                         /*skip_sync=*/false, options.fetch);
    if (!fetched) co_return std::unexpected(UpdateError::from_download(file.path, std::move(fetched.error())));
    if (file.executable) {
      auto mode = co_await make_executable(target);
      if (!mode) co_return std::unexpected(UpdateError::from(std::move(mode.error())));
    }
    live.download_files().fetch_add(1, std::memory_order_relaxed);
  }
  // The new copy is complete: the caller hands over to it.
  co_return Result(bundle);
}

runtime::Task<std::optional<relaunch::SelfUpdate>> download_launcher(const Updater& updater, Live& live,
                                                                     const distribution::TargetLauncher& launcher,
                                                                     const WorkOptions& options) {
  if (!updater.bundle || !launcher.package) co_return std::nullopt;
  const relaunch::SelfUpdate& bundle = *updater.bundle;

  std::expected<std::optional<relaunch::SelfUpdate>, UpdateError> got = std::optional<relaunch::SelfUpdate>();
  if (const auto* single = std::get_if<distribution::LauncherPackage::Executable>(&launcher.package->variant)) {
    const distribution::Blob& blob = single->blob;
    if (co_await is_running(bundle.exe, blob)) co_return std::nullopt;
    live.with_record([&](Progress& p) {
      p.phase = Phase::Launcher;
      p.total = blob.size;
      p.filesTotal = 1;
    });
    const std::filesystem::path destination = relaunch::sibling(bundle.app, relaunch::kNewSuffix);
    auto url = object_url(updater, blob.sha256);
    if (!url) {
      got = std::unexpected(std::move(url.error()));
    } else {
      auto fetched = co_await fetch::fetch(std::move(*url), destination, updater.http, blob, live.download_bytes(),
                                           /*skip_sync=*/false, options.fetch);
      if (fetched) {
        got = std::optional<relaunch::SelfUpdate>(bundle);
      } else {
        got = std::unexpected(UpdateError::from_download(destination.string(), std::move(fetched.error())));
      }
    }
  } else {
    const auto& app = std::get<distribution::LauncherPackage::App>(launcher.package->variant);
    got = co_await download_app(updater, live, app, options);
  }

  if (got) co_return std::move(*got);
  logger()->warn("nouveau lanceur non téléchargé error={}", got.error().text());
  live.with_record([](Progress& p) { p.phase = Phase::Checking; });
  co_return std::nullopt;
}

}  // namespace worker

runtime::Task<WorkResult> work(const Updater& updater, Live& live, bool full, WorkOptions options) {
  // Phase "checking": the release description and its target.
  auto release = co_await worker::read_release(updater, options);
  if (!release) co_return std::move(release.error());
  std::optional<distribution::Target> target = release->target(updater.platform);
  if (!target) co_return updater.unsupported();

  // The launcher notice, and a newer launcher when one must take over.
  const distribution::TargetLauncher& published = target->launcher;
  std::optional<LauncherNotice> notice = updater.launcher_notice(published.latest, published.minimum, published.download);
  if (notice) {
    auto handed = co_await worker::download_launcher(updater, live, published, options);
    if (handed) co_return WorkResult(Outcome(Outcome::Relaunch{std::move(*handed)}));
    if (notice->required) co_return std::unexpected(UpdateError(UpdateError::LauncherRequired{*notice}));
  }

  // Hand-over to the game phases.
  live.scanning(release->version, notice);
  co_return co_await worker::game_phases(updater, live, full, std::move(*release), std::move(*target), std::move(notice),
                                         options);
}

std::expected<std::string, UpdateError> Updater::object_url(std::string_view digest) const {
  return update::object_url(base, digest);
}

}  // namespace launcher_lib::update
