#include "core/startup/startup.hpp"

#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <utility>

#include "api/api.hpp"
#include "common/io_error.hpp"
#include "core/commands/dispatcher.hpp"
#include "core/log.hpp"
#include "distribution/bundle.hpp"
#include "runtime/timer.hpp"
#include "update/self_update/siblings.hpp"

namespace launcher_lib {

namespace asio = boost::asio;
namespace fs = std::filesystem;

std::expected<fs::path, std::string> executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(common::IoError::from_errno(ec.value()).text());
  return exe;
}

std::optional<update::relaunch::SelfUpdate> own_bundle(const std::expected<fs::path, std::string>& exe) {
  if (!exe) {
    logger()->warn("exécutable du lanceur introuvable error={}", exe.error());
    return std::nullopt;
  }
  auto app = distribution::app_bundle_of(*exe);
  if (!app) {
    logger()->warn("lanceur hors de son application : pas de mise à jour automatique");
    return std::nullopt;
  }
  return update::relaunch::SelfUpdate{std::move(*app), *exe};
}

bool after_update_flag(std::span<const char* const> args) noexcept {
  for (const char* arg : args)
    if (arg != nullptr && std::strcmp(arg, kAfterUpdateFlag.data()) == 0) return true;
  return false;
}

void clean_siblings(const update::relaunch::SelfUpdate& bundle) noexcept {
  namespace relaunch = update::relaunch;
  try {
    (void)relaunch::remove_entry(relaunch::sibling(bundle.app, relaunch::kOldSuffix));
    (void)relaunch::remove_entry(relaunch::sibling(bundle.app, relaunch::kStartedSuffix));
  } catch (...) {
    // Every error of the clean-up is ignored.
  }
}

StartupValues prepare(std::span<const char* const> args, const Env& env, runtime::Runtime& runtime) {
  auto endpoints = read_endpoints(env);
  http::Http client = http::Http::shared_client(runtime.executor());
  auto bundle = own_bundle(executable_path());
  const bool after_update = after_update_flag(args);
  if (bundle && !after_update) clean_siblings(*bundle);
  StartupValues values{
      .http = std::move(client),
      .endpoints = std::move(endpoints),
      .bundle = std::move(bundle),
      .after_update = after_update,
      .services = {},
      .env = env,
  };
  values.services.runtime = &runtime;
  return values;
}

namespace {

asio::awaitable<void> logout_slot(const http::Http& client, SessionSlot& slot, const std::string& base,
                                  std::chrono::milliseconds limit) {
  std::optional<OpenSession> session;
  {
    auto guard = co_await slot.lock.lock();
    session = std::exchange(slot.session, std::nullopt);
  }
  const api::Api api(client, base);
  if (!session || client.setup_error()) co_return;
  auto request = api.logout(session->token.view());
  (void)co_await runtime::timeout(limit, std::move(request));
  // The session goes here; its token is wiped.
}

}  // namespace

asio::awaitable<void> logout_on_exit(std::shared_ptr<LauncherState> state, std::chrono::milliseconds limit) {
  // Each slot is handled whatever happened with the one before.
  try {
    auto main = logout_slot(state->http, state->session, state->endpoints.api, limit);
    co_await std::move(main);
  } catch (...) {}
  try {
    auto beta = logout_slot(state->http, state->beta_session, state->endpoints.beta_api, limit);
    co_await std::move(beta);
  } catch (...) {}
}

void on_run_event(const shell::AppHandle& app, shell::RunEvent event) {
  if (event != shell::RunEvent::Exit) return;
  const auto state = app.state<LauncherState>();
  if (!state) return;  // the set-up hook failed: nobody signed in
  try {
    state->runtime().block_on(logout_on_exit(state));
  } catch (...) {
    // The sign-out never fails the exit.
  }
}

namespace {

shell::Hooks hooks_around(std::function<std::expected<void, std::string>(const shell::AppHandle&)> setup_hook) {
  shell::Hooks hooks;
  hooks.setup = std::move(setup_hook);
  hooks.invoke = [](const shell::AppHandle& app, shell::Invocation call) {
    if (!invoke_handler(app, call)) call.respond.reject(unknown_command(call.command));
  };
  hooks.on_run_event = on_run_event;
  return hooks;
}

}  // namespace

shell::Hooks make_hooks(StartupValues values) {
  return hooks_around(
      [values = std::move(values)](const shell::AppHandle& app) mutable { return setup(app, std::move(values)); });
}

shell::Hooks make_hooks(std::future<StartupValues> values) {
  // Hooks are copyable; the one future is shared by the copies and read once.
  auto pending = std::make_shared<std::future<StartupValues>>(std::move(values));
  return hooks_around([pending](const shell::AppHandle& app) { return setup(app, pending->get()); });
}

}  // namespace launcher_lib
