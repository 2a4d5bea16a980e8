// The launcher's window on GTK 3 and WebKitGTK 4.1. This header includes
// neither: the core builds and runs the application through it.
//
//   auto app = shell::gtk::build(std::move(hooks), std::move(context));
//   if (!app) { /* no display, ... */ }
//   return app->run();
//
// build() and run() belong to the main thread; every other call of the
// application (AppHandle, Responder) may come from any thread and is carried
// onto the main thread by one dispatch function.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "shell/app.hpp"
#include "shell/context.hpp"

namespace launcher_lib::shell::gtk {

// Process exit status of a run whose set-up hook failed.
inline constexpr int kSetupFailedStatus = 1;

class App {
public:
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // Runs the GTK main loop on the calling thread until the application
  // ends. Once the loop is ready the set-up hook runs, once:
  //  - when it fails, its text is logged, no window opens, the loop ends and
  //    run gives kSetupFailedStatus;
  //  - otherwise the window opens on the start page, the run event Ready is
  //    given, and the loop goes on until the window is closed (by the page
  //    or the system), AppHandle::exit is called, or the process gets
  //    SIGTERM or SIGINT; ExitRequested comes first. run then gives 0.
  //    Once the loop has ended those two signals have their default
  //    disposition again: a second one during the exit step ends the process.
  // The run event Exit is given once at the end of every run, on this
  // thread, after the loop has ended (even after a failed set-up, when the
  // state registry may hold nothing). run may be called once.
  [[nodiscard]] int run();

  AppHandle handle() const;

  // For whole-program tests: runs `body` as the body of an asynchronous
  // function in the page (it may await) and gives the JSON text of its
  // result, or the error's text. Any thread.
  void evaluate_in_page(std::string body, std::function<void(std::expected<std::string, std::string>)> done) const;

  struct Impl;

private:
  explicit App(std::shared_ptr<Impl> impl);
  friend std::expected<App, std::string> build(Hooks hooks, Context context);

  std::shared_ptr<Impl> impl_;
};

// Initialises GTK on the calling thread (which becomes the main thread) and
// makes the window, its web view and the asset server from the context, the
// window still hidden. Fails when GTK cannot start (no display).
std::expected<App, std::string> build(Hooks hooks, Context context);

// Sends the records of GLib, GTK and WebKit (GLib's structured logging) to
// spdlog's default logger, under its filter: their warnings and notes at
// debug, their criticals at warn. build() does it; idempotent.
void route_glib_logs();

// While it lives, the standard error of this process is a pipe whose lines
// reach spdlog's default logger at debug: the processes started meanwhile
// (WebKit's web and network processes, and what they start) keep it as
// theirs. Their diagnostics (GStreamer's missing elements, GLib's failed
// assertions in their threads) are not the launcher's own lines. Main
// thread; the launcher's own standard error comes back at the scope's end.
class ChildOutputToLog {
public:
  ChildOutputToLog();
  ~ChildOutputToLog();
  ChildOutputToLog(const ChildOutputToLog&) = delete;
  ChildOutputToLog& operator=(const ChildOutputToLog&) = delete;

private:
  int saved_ = -1;
};

}  // namespace launcher_lib::shell::gtk
