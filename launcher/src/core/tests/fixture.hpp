// Shared pieces of the core's tests: an application handle on the stand-in
// backend, a runtime, and a state made from chosen values.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "core/commands/dispatcher.hpp"
#include "core/log.hpp"
#include "core/startup/env.hpp"
#include "core/startup/state.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/testing_backend.hpp"
#include "testing/temp_dir.hpp"

namespace launcher_lib::test {

// An environment made of the given variables only.
inline Env env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    const auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
}

inline Endpoints test_endpoints(std::string base = "https://site.test") {
  return Endpoints{base, base, base + "/jeu", base + "/beta", "beta.test:5556"};
}

// The opener calls a test made, answered with `result`.
class RecordingOpener {
public:
  Opener opener() {
    return [this](const Command& command) -> error::Result<void> {
      std::lock_guard lock(mutex_);
      calls_.push_back(command);
      if (failure_) return std::unexpected(*failure_);
      return {};
    };
  }
  void fail_with(error::LauncherError error) { failure_ = std::move(error); }
  std::vector<Command> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<Command> calls_;
  std::optional<error::LauncherError> failure_;
};

// Sets an environment variable for the life of the object (nothing: unset).
class ScopedEnv {
public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  const char* name_;
  std::optional<std::string> old_;
};

// Records what a logger target writes while it lives.
class LogCapture {
public:
  explicit LogCapture(const std::string& target)
      : target_(target), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
    spdlog::drop(target_);
    auto logger = std::make_shared<spdlog::logger>(target_, sink_);
    logger->set_level(spdlog::level::trace);
    sink_->set_pattern("%l %v");
    spdlog::register_logger(logger);
  }
  ~LogCapture() { spdlog::drop(target_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Each line as "level message".
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  std::size_t count(const std::string& line) const {
    std::size_t n = 0;
    for (const auto& l : lines())
      if (l.find(line) != std::string::npos) ++n;
    return n;
  }

private:
  std::string target_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// One page call and its answer.
struct Answer {
  bool handled = false;
  bool ok = false;
  shell::Json value;
};

// Sends a call to the dispatcher and waits for its answer (task commands
// answer later).
inline Answer dispatch(const shell::AppHandle& app, std::string command, shell::Json args = shell::Json::object()) {
  auto promise = std::make_shared<std::promise<std::pair<bool, shell::Json>>>();
  auto answered = promise->get_future();
  shell::Invocation invocation{std::move(command), std::move(args), shell::Responder([promise](bool ok, shell::Json value) {
                                 promise->set_value({ok, std::move(value)});
                               })};
  Answer answer;
  answer.handled = invoke_handler(app, invocation);
  if (!answer.handled) return answer;
  auto [ok, value] = answered.get();
  answer.ok = ok;
  answer.value = std::move(value);
  return answer;
}

// A runtime, an application on the stand-in backend and a temporary folder,
// with XDG_CONFIG_HOME pointing inside it.
class CoreFixture {
public:
  CoreFixture()
      : runtime(runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2}),
        backend(std::make_shared<shell::testing::TestingBackend>()),
        app(backend),
        config_env("XDG_CONFIG_HOME", (temp / "config").string()) {}

  // The configuration folder the shell resolves.
  std::filesystem::path config_dir() const { return *app.config_dir(); }

  // A state managed by the application.
  std::shared_ptr<LauncherState> make_state(std::filesystem::path install_dir,
                                            std::optional<update::relaunch::SelfUpdate> bundle = std::nullopt,
                                            bool after_update = false, Endpoints endpoints = test_endpoints(),
                                            std::optional<http::Http> http = std::nullopt) {
    LauncherState::Services services;
    services.runtime = &runtime;
    services.opener = opener.opener();
    services.start_cleanup = [this](std::filesystem::path old_app, std::filesystem::path signal) {
      std::lock_guard lock(cleanup_mutex);
      cleanups.emplace_back(std::move(old_app), std::move(signal));
    };
    auto state = std::make_shared<LauncherState>(http ? std::move(*http) : http::Http::shared_client(runtime.executor()),
                                                 std::move(endpoints), std::move(bundle), std::move(install_dir), after_update,
                                                 std::move(services));
    app.manage(state);
    return state;
  }

  runtime::Runtime runtime;
  testing::TempDir temp{"avorane-core"};
  RecordingOpener opener;
  std::shared_ptr<shell::testing::TestingBackend> backend;
  shell::AppHandle app;
  ScopedEnv config_env;
  std::mutex cleanup_mutex;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> cleanups;
};

}  // namespace launcher_lib::test
