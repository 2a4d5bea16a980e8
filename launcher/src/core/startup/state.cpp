#include "core/startup/state.hpp"

#include <system_error>
#include <thread>

#include "core/log.hpp"
#include "core/startup/settings.hpp"
#include "log/log.hpp"
#include "update/self_update/siblings.hpp"

#include <spdlog/spdlog.h>

namespace launcher_lib {

namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> logger() { return log::named(kLogTarget); }

void start_remove_old(fs::path old_app, fs::path start_signal) {
  try {
    std::thread([old_app = std::move(old_app), start_signal = std::move(start_signal)] {
      update::relaunch::remove_old(old_app, start_signal);
    }).detach();
  } catch (const std::system_error& e) { logger()->warn("nettoyage de l'ancien lanceur non démarré error={}", e.what()); }
}

LauncherState::LauncherState(http::Http client, Endpoints addresses, std::optional<update::relaunch::SelfUpdate> own_bundle,
                             fs::path folder, bool after_self_update, Services services)
    : http(std::move(client)),
      endpoints(std::move(addresses)),
      bundle(std::move(own_bundle)),
      install_folder(std::move(folder)),
      update(UpdateStatus{}),
      after_update(after_self_update),
      services_(std::move(services)) {}

update::Progress LauncherState::last_progress() const { return update.copy().progress; }

error::Result<fs::path> ready_program(LauncherState& state) {
  auto status = state.update.lock();
  if (status->program && !status->running && status->progress.phase == update::Phase::Ready) return *status->program;
  return std::unexpected(error::LauncherError::not_ready());
}

fs::path default_install_dir(const Env& env) {
  if (auto data = env("XDG_DATA_HOME"); data && !data->empty() && data->front() == '/')
    return fs::path(*data) / settings::kGameFolderName;
  if (auto home = env("HOME")) return fs::path(*home) / ".local/share" / settings::kGameFolderName;
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return temp / settings::kGameFolderName;
}

fs::path initial_install_dir(const Env& env, std::optional<fs::path> saved) {
  if (auto forced = env("AVORANE_INSTALL"); forced && !forced->empty()) return fs::path(std::move(*forced));
  if (saved) return std::move(*saved);
  return default_install_dir(env);
}

std::expected<void, std::string> setup(const shell::AppHandle& app, StartupValues values) {
  auto config = app.config_dir();
  if (!config) return std::unexpected(std::move(config).error());
  if (!values.endpoints) return std::unexpected(values.endpoints.error().fmt());
  fs::path folder =
      paths::absolute_from(values.working_folder, initial_install_dir(values.env, settings::saved_install_dir(*config)));
  auto state = std::make_shared<LauncherState>(std::move(values.http), std::move(*values.endpoints), std::move(values.bundle),
                                               std::move(folder), values.after_update, std::move(values.services));
  app.manage(std::move(state));  // an earlier state is kept; this one is released
  return {};
}

}  // namespace launcher_lib
