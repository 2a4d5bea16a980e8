// The program that the whole-program tests run under Xvfb: the real window
// backend with a test dispatcher. It reports on its standard output, one
// record a line:
//   ECHO <what> <json>     an observation the page sent back ("echo" command)
//   CALL <command> <json>  a command that reached the dispatcher (page scenario)
//   SHOWN <json>           what the launcher's page shows once a screen is drawn
//   LOOK                   the page is painted as the player sees it, before
//                          the checks that change it; waits for "looked"
//   PERMISSIONS <json>     the outcome of the page's permitted and refused calls
//   PICKED <path|none>     the folder picker's answer
//   RUN <event>            a run event (ready, exit_requested, exit)
//   READY                  the scenario ran; the window may be looked at
//   STATUS <n>             the exit status run() gave
//   VISIBILITY <json>      the page's document.visibilityState, when asked
//   VIEW <mapped|unmapped> whether the window's web view is mapped, when asked
// and takes "exit" lines on its standard input (AppHandle::exit, called from
// a thread of its own), "looked" after LOOK, and "visibility" and "view"
// lines.
//
// Scenarios (first argument): bridge, picker, hostile (messages a hostile
// page could send), page-process [MS] (the page's web process may be killed;
// MS is how soon after its reload a second end closes the window), setup-fails, page [LANG]
// [signed-in]: the launcher's own page and context, switched to LANG ("fr",
// "en" or "es") through the page's language choice, signed in or not, and
// tour [LANG]: the same page in each view of ui-tests/tour.js (tour.hpp
// tells its records and the lines it waits for).
#include <gtk/gtk.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "page_waits.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/embedded.hpp"
#include "shell/gtk/app.hpp"
#include "shell/launcher_context.hpp"
#include "tour.hpp"

namespace launcher_lib::shell::probe {
AssetTable probe_assets();
}  // namespace launcher_lib::shell::probe

namespace {

using namespace launcher_lib::shell;

std::mutex say_mutex;

void say(const std::string& line) {
  std::lock_guard lock(say_mutex);
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Whether the window's web view is mapped ("VIEW mapped" or "VIEW
// unmapped"), told from the GTK thread.
gboolean say_view_state(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    const char* title = gtk_window_get_title(window);
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(window));
    if (title != nullptr && std::string_view(title) == "Avorane" && view != nullptr) {
      say(gtk_widget_get_mapped(view) ? "VIEW mapped" : "VIEW unmapped");
    }
  }
  g_list_free(windows);
  return G_SOURCE_REMOVE;
}

std::string dump(const Json& value) { return value.dump(-1, ' ', true); }

// Prints every log record and notes the refused navigation of the bridge page.
class WatchSink : public spdlog::sinks::base_sink<std::mutex> {
public:
  void wait_for_refused_navigation() {
    std::unique_lock lock(seen_mutex_);
    seen_changed_.wait(lock, [&] { return refused_navigation_; });
  }

protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    const std::string text(message.payload.data(), message.payload.size());
    say(std::string("LOG ") + std::string(spdlog::level::to_string_view(message.level).data()) + " " + text);
    if (text.find("navigation refusée hors de l'application uri=http://127.0.0.1:8/ailleurs") != std::string::npos) {
      std::lock_guard lock(seen_mutex_);
      refused_navigation_ = true;
      seen_changed_.notify_all();
    }
  }
  void flush_() override {}

private:
  std::mutex seen_mutex_;
  std::condition_variable seen_changed_;
  bool refused_navigation_ = false;
};

const char* run_event_name(RunEvent event) {
  switch (event) {
    case RunEvent::Ready: return "ready";
    case RunEvent::ExitRequested: return "exit_requested";
    case RunEvent::Exit: return "exit";
  }
  return "?";
}

// The test's "looked" lines, for a thread that waits for one.
class Looks {
public:
  void hear(bool looked) {
    std::lock_guard lock(mutex_);
    (looked ? looked_ : ended_) = true;
    changed_.notify_all();
  }
  // False when the input ended first.
  bool wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return looked_ || ended_; });
    const bool looked = looked_;
    looked_ = false;
    return looked;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool looked_ = false;
  bool ended_ = false;
};

class Threads {
public:
  template <class F>
  void start(F body) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(body));
  }
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (std::thread& thread : threads) thread.join();
  }

private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

Context probe_context(const std::string& scenario) {
  Context context = launcher_context(probe::probe_assets());
  for (const char* command : {"echo", "start_events", "after_unlisten", "finish", "fails", "dropped", "pick", "mode"}) {
    context.permissions.allowed.push_back({command, {context.window.label}});
  }
  std::ranges::sort(context.permissions.allowed, {}, &CommandGrant::command);
  if (scenario == "picker") context.window.start_page = "picker.html";
  if (scenario == "moving") context.window.start_page = "moving.html";
  if (scenario == "hostile" || scenario == "page-process") context.window.start_page = "faults.html";
  return context;
}

// Once the page shows one of its screens (after kLanguageThenDrawn): its
// pictures decoded and the second frame after them begun, so the window has
// taken the frame that shows them; then what it shows.
constexpr const char* kShownDrawn = R"JS(
const $ = (id) => document.getElementById(id);
const drawn = () => !$("login-screen").hidden || !$("home-screen").hidden;
)JS";
constexpr const char* kShownReport = R"JS(
await Promise.all(Array.from(document.images, (image) => image.decode().catch(() => {})));
for (let i = 0; i < 2; i += 1) await new Promise((resolve) => requestAnimationFrame(resolve));
return {
  language: document.documentElement.lang,
  languages: Array.from(navigator.languages),
  visible: getComputedStyle(document.documentElement).visibility,
  login: !$("login-screen").hidden,
  home: !$("home-screen").hidden,
  play: $("play-label").textContent,
  installDir: $("install-dir").textContent,
  fonts: Array.from(document.fonts, (font) => font.status),
  backdrop: $("backdrop").naturalWidth,
};
)JS";

// Calls that the permission list lets through or refuses, from the page.
constexpr const char* kPermissionsBody = R"JS(
const bridge = window.__AVORANE__;
const attempt = async (command, args) => {
  try {
    return { ok: true, value: await bridge.invoke(command, args) };
  } catch (error) {
    return { ok: false, error: typeof error === "string" ? error : JSON.stringify(error) };
  }
};
const login = { username: "Lunelle", password: "mot de passe", remember: false };
// A document of another origin never gets into the window to call: the
// policy keeps its frame out (and the shell refuses any navigation there).
const frameBlocked = new Promise((resolve) => {
  document.addEventListener("securitypolicyviolation", (event) => resolve(event.effectiveDirective), { once: true });
});
const frame = document.createElement("iframe");
frame.src = "http://127.0.0.1:8/cadre";
document.body.append(frame);
return {
  frame: await frameBlocked,
  connect: await attempt("connect", login),
  upperCase: await attempt("Connect", login),
  emit: await attempt("shell:event_emit", { event: "maj", payload: {} }),
  maximize: await attempt("shell:window_toggle_maximize"),
  listen: await attempt("shell:event_listen", { event: "maj" }),
};
)JS";

Json reset_record() {
  return Json{{"phase", "checking"}, {"done", 0},           {"total", 0},         {"filesDone", 0},
              {"filesTotal", 0},     {"speed", 0},          {"etaSecs", nullptr}, {"version", nullptr},
              {"message", nullptr},  {"launcher", nullptr}, {"beta", false}};
}

Json demo_profile() {
  return Json{{"username", "Lunelle"}, {"eclats", 1250},      {"vip", {{"level", "vip"}, {"until", nullptr}, {"lifetime", true}}},
              {"moderator", nullptr},  {"animator", nullptr}, {"beta", false}};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scenario = argc > 1 ? argv[1] : "bridge";
  const std::string language = argc > 2 ? argv[2] : "fr";
  const bool signed_in = argc > 3 && std::string_view(argv[3]) == "signed-in";
  auto watch = std::make_shared<WatchSink>();
  auto logger = std::make_shared<spdlog::logger>("probe", watch);
  logger->set_level(spdlog::level::debug);
  spdlog::set_default_logger(logger);

  Threads threads;
  gtk::App* running = nullptr;
  std::unique_ptr<probe::Tour> tour;
  // Never destroyed: the input thread, detached, may still hear the end of
  // its input as the program ends. Made in static storage rather than on
  // the heap, so it is no leak either.
  alignas(Looks) static std::byte looks_storage[sizeof(Looks)];
  Looks& looks = *new (looks_storage) Looks;

  Hooks hooks;
  hooks.setup = [&](const AppHandle&) -> std::expected<void, std::string> {
    if (scenario == "setup-fails") { return std::unexpected("Réglages du lanceur invalides : adresse du site invalide : ftp:"); }
    return {};
  };
  hooks.on_run_event = [](const AppHandle&, RunEvent event) { say(std::string("RUN ") + run_event_name(event)); };
  hooks.invoke = [&](const AppHandle& app, Invocation call) {
    const std::string& command = call.command;
    if (command == "echo") {
      say("ECHO " + call.args.value("what", std::string("?")) + " " + dump(call.args.value("value", Json())));
      // Answered from another thread, as the core's tasks do.
      threads.start([respond = std::move(call.respond), args = call.args]() mutable { respond.resolve(args); });
    } else if (scenario == "tour") {
      say("CALL " + command + " " + dump(call.args));
      tour->answer(std::move(call));
    } else if (scenario == "page") {
      say("CALL " + command + " " + dump(call.args));
      if (command == "overview") {
        call.respond.resolve(Json{{"update", reset_record()}, {"installDir", "/home/joueur/Avorane"}, {"version", "0.4.0"}});
      } else if (command == "restore") {
        call.respond.resolve(signed_in ? demo_profile() : Json(nullptr));
        threads.start([running, &language, &threads, &looks] {
          const std::string body =
              "const wanted = \"" + language + "\";\n" + kShownDrawn + probe::kLanguageThenDrawn + kShownReport;
          running->evaluate_in_page(body, [running, &threads, &looks](std::expected<std::string, std::string> shown) {
            if (!shown) {
              say("SHOWN erreur " + shown.error());
              say("READY");
              return;
            }
            if (shown->find("\"reloading\":true") != std::string::npos) return;
            say("SHOWN " + *shown);
            // The test looks at the window before the checks add their
            // frame to the page.
            say("LOOK");
            threads.start([running, &looks] {
              if (!looks.wait()) return;
              running->evaluate_in_page(kPermissionsBody, [](std::expected<std::string, std::string> seen) {
                say("PERMISSIONS " + (seen ? *seen : "erreur " + seen.error()));
                say("READY");
              });
            });
          });
        });
      } else if (command == "connect") {
        call.respond.resolve(demo_profile());
      } else {
        call.respond.resolve(nullptr);  // update, the feeds
      }
    } else if (command == "overview") {
      threads.start([respond = std::move(call.respond)]() mutable {
        respond.resolve(Json{{"update", {{"etat", "attente"}}}, {"installDir", "/home/joueur/Avorane"}, {"version", "0.4.0"}});
      });
    } else if (command == "start_events") {
      call.respond.resolve(nullptr);
      threads.start([app] { (void)app.emit("maj", R"({"n":1})"); });
    } else if (command == "after_unlisten") {
      call.respond.resolve(nullptr);
      threads.start([app] {
        (void)app.emit("maj", R"({"n":2})");
        (void)app.emit("fin", "{}");
      });
    } else if (command == "finish") {
      call.respond.resolve(nullptr);
      threads.start([&scenario, watch] {
        if (scenario == "bridge") watch->wait_for_refused_navigation();
        say("READY");
      });
    } else if (command == "mode") {
      call.respond.resolve(scenario);
    } else if (command == "fails") {
      call.respond.reject(Json{{"kind", "error"}, {"message", "échec voulu"}});
    } else if (command == "dropped") {
      // Not answered: the responder rejects the call when it goes.
    } else if (command == "pick") {
      auto respond = std::make_shared<Responder>(std::move(call.respond));
      // Opened on the home's "jeux", as the launcher opens it on the
      // installation's folder.
      const char* home = std::getenv("HOME");
      app.pick_folder(
          [respond](std::optional<std::filesystem::path> folder) {
            say("PICKED " + (folder ? folder->string() : std::string("none")));
            respond->resolve(folder ? Json(folder->string()) : Json(nullptr));
          },
          home != nullptr ? std::filesystem::path(home) / "jeux" : std::filesystem::path());
    }
    // Anything else: dropped, so rejected.
  };

  const bool launchers_page = scenario == "page" || scenario == "tour" || scenario == "setup-fails";
  Context context = launchers_page ? launcher_context(page_assets()) : probe_context(scenario);
  if (scenario == "page-process" && argc > 2) context.window.page_crash_again = std::chrono::milliseconds(std::stoi(argv[2]));
  auto app = gtk::build(std::move(hooks), std::move(context));
  if (!app) {
    say("BUILD-FAILED " + app.error());
    return 3;
  }
  running = &*app;
  // Once WebKit is up: a JavaScriptCore context made before it keeps the
  // page's scripts from running. No call reaches the dispatcher before run().
  if (scenario == "tour") {
    auto loaded = probe::Tour::load(AVORANE_TOUR_SCRIPT);
    if (!loaded) {
      say("TOUR-FAILED " + loaded.error());
      return 3;
    }
    tour = std::move(*loaded);
  }

  // Commands of the test, from a thread of its own.
  std::thread input([handle = app->handle(), tour = tour.get(), &looks, running] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "exit") {
        handle.exit();
      } else if (line == "view") {
        g_idle_add(say_view_state, nullptr);
      } else if (line == "visibility") {
        running->evaluate_in_page("return document.visibilityState;", [](std::expected<std::string, std::string> seen) {
          say("VISIBILITY " + (seen ? *seen : "erreur " + seen.error()));
        });
      } else if (tour != nullptr) {
        tour->hear(line);
      } else if (line == "looked") {
        looks.hear(true);
      }
    }
    if (tour != nullptr) tour->hear(std::nullopt);
    looks.hear(false);
  });
  input.detach();
  if (tour) threads.start([&] { tour->run(*running, language, say); });

  const int status = app->run();
  looks.hear(false);  // a wait for "looked" ends with the window
  threads.join();
  say("STATUS " + std::to_string(status));
  return status;
}
