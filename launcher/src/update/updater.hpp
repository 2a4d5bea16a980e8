// The updater: which installation folder a run updates, and from where.
//
//   Updater main = Updater::make(http, endpoints.game, endpoints.site, dir);
//   Updater beta = Updater::beta(http, endpoints.game, endpoints.site, dir);  // dir/"beta"
//   WorkResult result = co_await main.run(report, /*full=*/false);
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.hpp"
#include "runtime/runtime.hpp"
#include "update/progress.hpp"
#include "update/self_update/relaunch.hpp"
#include "update/update_error.hpp"

namespace launcher_lib::update {

class Live;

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
  runtime::Task<WorkResult> work(Live& live, bool full) const;
  // One update run with its reports: a fresh `Live`, then `run_with` (run.hpp)
  // driving `work` (worker.cpp).
  runtime::Task<WorkResult> run(Report& report, bool full);
};

}  // namespace launcher_lib::update
