#include "shell/gtk/app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <array>
#include <csignal>
#include <exception>
#include <utility>

#include "shell/gtk/backend.hpp"
#include "shell/gtk/dispatch.hpp"
#include "shell/gtk/window.hpp"
#include "shell/log.hpp"

namespace launcher_lib::shell::gtk {

namespace {

// Enough to drain what other threads queued before the loop ended; the loop
// is not run past it.
constexpr int kDrainIterations = 10000;

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Leak checks of programs with the window: what the platform libraries keep
// until the process ends is theirs (font configuration, the accessibility and
// message buses, JavaScriptCore's heap, the libraries' own constructors run
// at load time). None of these is on the path of an allocation of ours. The
// loader's frames are matched by its module's name, which needs no debugging
// symbols (its functions have names only where those are installed); our own
// code is linked into the program and never runs under the loader.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:ld-linux-x86-64.so.2\n"
         "leak:libdbus-1.so\n"
         "leak:libatk-bridge-2.0.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n";
}

// The platform libraries keep no frame pointers: without the slow unwinder
// their allocation stacks stop at the first frame, too short to tell them
// from ours.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

struct App::Impl {
  Hooks hooks;
  std::shared_ptr<const Context> context;
  std::shared_ptr<GtkBackend> backend;
  AppHandle handle;
  std::shared_ptr<Window> window;
  bool ran = false;
  int status = 0;

  ~Impl() {
    backend->mark_closed();
    window.reset();
    // Run what was queued for the main thread: each task finds the window
    // gone and only answers or releases what it holds.
    for (int i = 0; i < kDrainIterations && g_main_context_iteration(nullptr, FALSE); ++i) {}
  }

  // A stop signal came before the set-up: nothing is started.
  bool stopping = false;

  void start() {
    if (stopping) return;
    std::expected<void, std::string> ready;
    try {
      ready = hooks.setup ? hooks.setup(handle) : std::expected<void, std::string>{};
    } catch (const std::exception& error) { ready = std::unexpected(std::string(error.what())); } catch (...) {
      ready = std::unexpected(std::string("exception inconnue"));
    }
    if (!ready) {
      logger()->error("mise en route du lanceur impossible error={}", ready.error());
      status = kSetupFailedStatus;
      gtk_main_quit();
      return;
    }
    window->show();
    run_event(RunEvent::Ready);
  }

  void run_event(RunEvent event) {
    if (!hooks.on_run_event) return;
    try {
      hooks.on_run_event(handle, event);
    } catch (const std::exception& error) {
      logger()->error("événement de l'application interrompu error={}", error.what());
    } catch (...) { logger()->error("événement de l'application interrompu error=inconnue"); }
  }
};

namespace {

// SIGTERM (the session's log-out, a shutdown, `kill`) and SIGINT (Ctrl-C)
// close the window as the system would: ExitRequested, the loop ends, and
// the run event Exit follows (the core signs out there).
struct StopSignal {
  App::Impl* impl;
  int number;
};

gboolean on_stop_signal(gpointer data);

// Watches both signals while the main loop runs; once it has ended the
// watches go and GLib gives the signals their default back, so a second
// one during the exit step ends the process at once.
class StopSignals {
public:
  explicit StopSignals(App::Impl* impl) {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      signals_[i] = StopSignal{impl, kSignals[i]};
      sources_[i] = g_unix_signal_add(kSignals[i], on_stop_signal, &signals_[i]);
    }
  }
  ~StopSignals() {
    for (const guint source : sources_)
      if (source != 0) g_source_remove(source);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

private:
  static constexpr std::array<int, 2> kSignals{SIGTERM, SIGINT};
  std::array<StopSignal, 2> signals_{};
  std::array<guint, 2> sources_{};
};

}  // namespace

App::App(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

AppHandle App::handle() const { return impl_ ? impl_->handle : AppHandle{}; }

void App::evaluate_in_page(std::string body, std::function<void(std::expected<std::string, std::string>)> done) const {
  if (!impl_) {
    if (done) done(std::unexpected("application absente"));
    return;
  }
  impl_->backend->evaluate(std::move(body), std::move(done));
}

namespace {

gboolean on_stop_signal(gpointer data) {
  const auto* stop = static_cast<const StopSignal*>(data);
  logger()->info("signal reçu : fermeture du lanceur signal={}", stop->number == SIGTERM ? "SIGTERM" : "SIGINT");
  stop->impl->stopping = true;
  if (stop->impl->window) {
    stop->impl->window->close();  // ends the loop, or its destruction already does
  } else if (gtk_main_level() > 0) {
    gtk_main_quit();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int App::run() {
  if (!impl_ || impl_->ran || !on_main_thread()) {
    logger()->error("boucle de l'application lancée hors de son fil ou deux fois");
    return kSetupFailedStatus;
  }
  impl_->ran = true;
  Impl* impl = impl_.get();
  dispatch([impl] { impl->start(); });
  {
    const StopSignals stop(impl);
    gtk_main();
  }
  impl->backend->mark_closed();
  impl->window.reset();  // already gone unless the set-up failed
  impl->run_event(RunEvent::Exit);
  return impl->status;
}

std::expected<App, std::string> build(Hooks hooks, Context context) {
  route_glib_logs();
  if (context.window.label.empty()) return std::unexpected("contexte de l'application invalide : fenêtre sans nom");
  if (!context.identifier.empty()) g_set_prgname(context.identifier.c_str());
  if (!context.product_name.empty()) g_set_application_name(context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected("affichage indisponible : GTK ne peut pas s'ouvrir (DISPLAY absent ou invalide)");
  }
  set_main_thread();

  auto impl = std::make_shared<App::Impl>();
  impl->hooks = std::move(hooks);
  impl->context = std::make_shared<const Context>(std::move(context));
  impl->backend = std::make_shared<GtkBackend>();
  impl->handle = AppHandle(impl->backend);
  // The window needs the dispatcher and the run-event handler, not the
  // set-up hook (and what it owns).
  impl->window = std::make_shared<Window>(impl->context, Hooks{nullptr, impl->hooks.invoke, impl->hooks.on_run_event});
  impl->window->attach(impl->handle);
  impl->backend->attach(impl->window);
  return App(std::move(impl));
}

}  // namespace launcher_lib::shell::gtk
