/*
 * Lets the player pick a new game folder, renames the present installation into it when that is
 * possible, and then records the choice. The shell's callback-style picker is turned into an
 * awaitable, and the blocking file work runs on a separate pool. The order matters: the files are
 * moved first, then the settings are saved, and only after that do the folder and the update
 * record in memory change. A move that did not happen is no failure, since the new folder is still
 * adopted and the answer says "moved": false.
 */
#include "core/commands/install_dir_change.hpp"

#include <mutex>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/log.hpp"
#include "core/startup/paths.hpp"
#include "core/startup/settings.hpp"
#include "core/text.hpp"
#include "runtime/blocking.hpp"

namespace launcher_lib {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStateFolder = ".avorane";
constexpr std::string_view kStateFile = "etat.json";

// Holds a completion handler until the picker answers, for one answer only.
template <class Handler>
class PendingPick {
public:
  explicit PendingPick(Handler handler) : handler_(std::move(handler)) {}

  // The handler is taken out under the lock, so a second answer finds the slot empty and returns.
  // It is posted to its own executor instead of being called here, so the waiting coroutine does
  // not resume inside the shell's callback.
  void complete(std::optional<fs::path> chosen) {
    std::optional<Handler> handler;
    {
      std::lock_guard lock(mutex_);
      if (!handler_) return;
      handler.emplace(std::move(*handler_));
      handler_.reset();
    }
    if (!handler) return;
    // Read before the handler is moved into the posted function, because the executor belongs to
    // the handler.
    auto executor = asio::get_associated_executor(*handler);
    asio::post(executor, [h = std::move(*handler), chosen = std::move(chosen)]() mutable { std::move(h)(std::move(chosen)); });
  }

private:
  std::mutex mutex_;
  std::optional<Handler> handler_;
};

}  // namespace

bool move_installation(const fs::path& from, const fs::path& to) noexcept {
  try {
    struct stat info {};
    const fs::path state_file = from / kStateFolder / kStateFile;
    if (::stat(state_file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // Needed because a rename may silently replace an empty folder at the target.
    if (::stat(to.c_str(), &info) == 0) return false;  // the target exists
    std::error_code ec;
    if (const fs::path parent = to.parent_path(); !parent.empty()) {
      fs::create_directories(parent, ec);
      if (ec) return false;
    }
    // A rename does not cross file systems: moving to another disk fails and gives false, with the
    // files left at the old place. Parents created above stay.
    fs::rename(from, to, ec);
    return !ec;
  } catch (...) {
    return false;  // out of memory building a path
  }
}

asio::awaitable<bool> move_installation_blocking(fs::path from, fs::path to) {
  // Named, not a temporary of the co_await expression: g++ 12 may destroy
  // such temporaries twice.
  auto work = [from = std::move(from), to = std::move(to)] { return move_installation(from, to); };
  auto moved = co_await runtime::blocking(std::move(work));
  co_return moved.value_or(false);
}

asio::awaitable<std::optional<fs::path>> pick_folder(const shell::AppHandle& app, fs::path start) {
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<fs::path>)>(
      [](auto handler, shell::AppHandle target, fs::path from) {
        // The handler can only be moved; sharing its holder lets the picker's callback be copied.
        auto pending = std::make_shared<PendingPick<decltype(handler)>>(std::move(handler));
        target.pick_folder([pending](std::optional<fs::path> chosen) { pending->complete(std::move(chosen)); }, std::move(from));
      },
      asio::use_awaitable, app, std::move(start));
}

asio::awaitable<error::Result<nlohmann::ordered_json>> choose_install_dir(shell::AppHandle app,
                                                                          std::shared_ptr<LauncherState> state) {
  using error::LauncherError;
  // The lock lasts only for this test and is released before the picker is awaited, so the update
  // state is not held while the player chooses.
  if (state->update.lock()->running) co_return std::unexpected(LauncherError::install_dir("attendez la fin de la mise à jour."));

  // The picker opens where the current installation lies: the folder the
  // player chose for it.
  fs::path installed = state->install_dir();
  // For "/jeux/avorane/" the first parent_path only drops the slash; the one in the next statement
  // then gives "/jeux", where the picker opens.
  if (!installed.has_filename()) installed = installed.parent_path();  // a final "/"
  const auto chosen = co_await pick_folder(app, installed.parent_path());
  if (!chosen) co_return nlohmann::ordered_json(nullptr);

  const fs::path target = settings::game_dir_in(*chosen);
  const fs::path current = state->install_dir();
  if (paths::same(target, current)) co_return nlohmann::ordered_json(nullptr);
  // Neither folder may contain the other: a folder cannot be renamed into itself, and a target
  // above the current folder already exists.
  if (paths::starts_with(target, current) || paths::starts_with(current, target))
    co_return std::unexpected(LauncherError::install_dir("choisissez un dossier hors de l'installation actuelle."));

  auto moving = move_installation_blocking(current, target);
  const bool moved = co_await std::move(moving);

  auto config = app.config_dir();
  if (!config) co_return std::unexpected(LauncherError::install_dir(std::move(config).error()));
  if (auto saved = settings::Settings{target}.save(*config); !saved)
    co_return std::unexpected(LauncherError::install_dir(saved.error().text()));

  logger()->info("dossier d'installation changé dossier={} moved={}", text::lossy_path(target), moved);
  // Reached only once the settings are on disk, so a failed save leaves the running launcher on
  // its former folder.
  state->install_folder.exchange(target);
  {
    auto status = state->update.lock();
    // The old progress and program described the former folder, so both are cleared under one
    // lock.
    status->progress = update::Progress::initial(false);
    status->program.reset();
  }

  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["installDir"] = text::lossy_path(target);
  answer["moved"] = moved;
  co_return answer;
}

}  // namespace launcher_lib
