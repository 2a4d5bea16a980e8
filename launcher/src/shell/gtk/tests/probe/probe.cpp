// The program that the whole-program tests run under Xvfb: the real window
// backend with a test dispatcher. It reports on its standard output, one
// record a line:
//   ECHO <what> <json>     an observation the page sent back ("echo" command)
//   CALL <command> <json>  a command of the placeholder page
//   SHOWN <json>           the placeholder page's text after the events
//   PICKED <path|none>     the folder picker's answer
//   RUN <event>            a run event (ready, exit_requested, exit)
//   READY                  the scenario ran; the window may be looked at
//   STATUS <n>             the exit status run() gave
// and takes "exit" lines on its standard input (AppHandle::exit, called from
// a thread of its own).
//
// Scenarios (first argument): bridge, placeholder, picker, setup-fails.
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/embedded.hpp"
#include "shell/gtk/app.hpp"
#include "shell/placeholder.hpp"

namespace launcher_lib::shell::probe {
std::span<const EmbeddedFile> probe_files();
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
        say(std::string("LOG ") + std::string(spdlog::level::to_string_view(message.level).data()) + " " +
            text);
        if (text.find("navigation refusée hors de l'application uri=http://127.0.0.1:8/ailleurs") !=
            std::string::npos) {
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
        case RunEvent::Ready:
            return "ready";
        case RunEvent::ExitRequested:
            return "exit_requested";
        case RunEvent::Exit:
            return "exit";
    }
    return "?";
}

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
    Context context = placeholder_context();
    context.assets = AssetTable::from_files(probe::probe_files());
    for (const char* command :
         {"echo", "start_events", "after_unlisten", "finish", "fails", "dropped", "pick"}) {
        context.permissions.push_back({command, {context.window.label}});
    }
    std::ranges::sort(context.permissions, {}, &CommandGrant::command);
    if (scenario == "picker") context.window.start_page = "picker.html";
    return context;
}

constexpr const char* kShownBody = R"JS(
const text = (id) => document.getElementById(id).textContent;
await new Promise((resolve) => {
  const check = () => {
    if (!text("progress").includes("telechargement")) return false;
    observer.disconnect();
    resolve();
    return true;
  };
  const observer = new MutationObserver(check);
  observer.observe(document.getElementById("progress"), { childList: true, characterData: true, subtree: true });
  check();
});
return { overview: text("overview"), progress: text("progress"), status: text("status") };
)JS";

}  // namespace

int main(int argc, char** argv) {
    const std::string scenario = argc > 1 ? argv[1] : "bridge";
    auto watch = std::make_shared<WatchSink>();
    auto logger = std::make_shared<spdlog::logger>("probe", watch);
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);

    Threads threads;
    gtk::App* running = nullptr;

    Hooks hooks;
    hooks.setup = [&](const AppHandle&) -> std::expected<void, std::string> {
        if (scenario == "setup-fails") {
            return std::unexpected("Réglages du lanceur invalides : adresse du site invalide : ftp:");
        }
        return {};
    };
    hooks.on_run_event = [](const AppHandle&, RunEvent event) {
        say(std::string("RUN ") + run_event_name(event));
    };
    hooks.invoke = [&](const AppHandle& app, Invocation call) {
        const std::string& command = call.command;
        if (command == "echo") {
            say("ECHO " + call.args.value("what", std::string("?")) + " " +
                dump(call.args.value("value", Json())));
            // Answered from another thread, as the core's tasks do.
            threads.start(
                [respond = std::move(call.respond), args = call.args]() mutable { respond.resolve(args); });
        } else if (command == "overview") {
            if (scenario == "placeholder") say("CALL overview " + dump(call.args));
            threads.start([respond = std::move(call.respond)]() mutable {
                respond.resolve(Json{{"update", {{"etat", "attente"}}},
                                     {"installDir", "/home/joueur/Avorane"},
                                     {"version", "0.4.0"}});
            });
        } else if (command == "update") {
            say("CALL update " + dump(call.args));
            call.respond.resolve(nullptr);
            threads.start([app, running] {
                const auto sent = app.emit("maj", R"({"etat":"telechargement","fait":42,"total":100})");
                if (!sent) say("EMIT-FAILED " + sent.error());
                running->evaluate_in_page(kShownBody, [](std::expected<std::string, std::string> shown) {
                    say("SHOWN " + (shown ? *shown : "erreur " + shown.error()));
                    say("READY");
                });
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
        } else if (command == "fails") {
            call.respond.reject(Json{{"kind", "error"}, {"message", "échec voulu"}});
        } else if (command == "dropped") {
            // Not answered: the responder rejects the call when it goes.
        } else if (command == "pick") {
            auto respond = std::make_shared<Responder>(std::move(call.respond));
            app.pick_folder([respond](std::optional<std::filesystem::path> folder) {
                say("PICKED " + (folder ? folder->string() : std::string("none")));
                respond->resolve(folder ? Json(folder->string()) : Json(nullptr));
            });
        }
        // Anything else: dropped, so rejected.
    };

    Context context = scenario == "placeholder" || scenario == "setup-fails" ? placeholder_context()
                                                                             : probe_context(scenario);
    auto app = gtk::build(std::move(hooks), std::move(context));
    if (!app) {
        say("BUILD-FAILED " + app.error());
        return 3;
    }
    running = &*app;

    // Commands of the test, from a thread of its own.
    std::thread input([handle = app->handle()] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "exit") handle.exit();
        }
    });
    input.detach();

    const int status = app->run();
    threads.join();
    say("STATUS " + std::to_string(status));
    return status;
}
