#include "core/main/run.hpp"

#include <csignal>
#include <cstdio>
#include <future>
#include <span>
#include <utility>

#include "core/log.hpp"
#include "core/startup/context.hpp"
#include "core/startup/logging.hpp"
#include "core/startup/startup.hpp"
#include "runtime/runtime.hpp"
#include "shell/gtk/app.hpp"
#include "shell/launcher_context.hpp"

namespace launcher_lib {

int run(int argc, const char* const* argv, RunExtras extras) {
  // A write to a closed pipe is an ordinary write error, never the end of the
  // process. (Children get the default back: see `DefaultSignals`.)
  std::signal(SIGPIPE, SIG_IGN);
  const Env env = process_env();
  logging::init(env);

  // Declared first, ended last: the application's state and tasks use it.
  runtime::Runtime runtime;
  // The start-up values (the HTTPS client's check of its roots above all)
  // are made on a thread of their own while GTK opens the display and the
  // window; the set-up hook, run once the event loop starts, takes them. On
  // every way out the hooks go first, and their release waits for the thread.
  const std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
  shell::Hooks hooks = make_hooks(std::async(std::launch::async, [&] { return prepare(args, env, runtime); }));
  if (extras.after_setup) {
    hooks.setup = [setup = std::move(hooks.setup), after = std::move(extras.after_setup)](const shell::AppHandle& app) {
      auto done = setup(app);
      if (done) after(app);
      return done;
    };
  }

  auto context = make_context(shell::page_assets());
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return kContextThreadFailedStatus;
  }

  auto app = shell::gtk::build(std::move(hooks), std::move(*context));
  if (!app) {
    logger()->warn("fenêtre du lanceur impossible à ouvrir error={}", app.error());
    return kBuildFailedStatus;
  }
  return app->run();
}

}  // namespace launcher_lib
