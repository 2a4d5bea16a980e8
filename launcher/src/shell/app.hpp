// The application shell as the core sees it: a handle on the running
// application, the page's command calls and their answers, the state
// registry, and what the core gives the shell to run.
//
// Nothing here includes GTK or WebKit. The window backend (shell/gtk/)
// implements `Backend`; core tests use a stand-in backend and need no display.
#pragma once

#include <any>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace launcher_lib::shell {

using Json = nlohmann::ordered_json;

// The answer channel of one command call. Thread-safe; the first answer wins
// and later ones are ignored. Dropped without an answer, it rejects the call
// with {"kind":"error","message":"commande sans réponse"} so the page's
// promise never hangs.
class Responder {
public:
  using Sink = std::function<void(bool ok, Json value)>;
  explicit Responder(Sink sink);
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(Json value);  // the command's reply (null for "nothing")
  void reject(Json error);   // the command's error object

private:
  void answer(bool ok, Json value);

  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// One call of a named command from the page.
struct Invocation {
  std::string command;
  Json args;  // the argument object ({} when none was given)
  Responder respond;
};

// The exit of the event loop is the only run event the core looks at.
// Ready: the set-up hook succeeded and the window opened. ExitRequested: the
// window is closing (page, system, AppHandle::exit, SIGTERM or SIGINT). Exit: the loop has
// ended; given once, last, on the main thread (also after a failed set-up).
enum class RunEvent { Ready, ExitRequested, Exit };

// What a window backend provides. Every method may be called from any thread;
// the backend hops onto its UI thread itself.
class Backend {
public:
  virtual ~Backend() = default;
  // Delivers the event to every page of the application.
  virtual std::expected<void, std::string> emit_to_pages(std::string_view event, std::string payload_json) = 0;
  // Opens the native folder picker on `start` (when not empty); `done` gets
  // the chosen folder or nothing.
  virtual void pick_folder(std::function<void(std::optional<std::filesystem::path>)> done, std::filesystem::path start) = 0;
  // Asks the event loop to end (the run event Exit follows).
  virtual void quit() = 0;
};

class AppHandle;
using Listener = std::function<void(std::string_view payload_json)>;

// A cheap, copyable handle on the running application.
class AppHandle {
public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<Backend> backend);

  // Sends an event to the pages, then to native listeners. Event names are
  // letters, digits, "-", "/", ":" and "_"; anything else is refused.
  std::expected<void, std::string> emit(std::string_view event, std::string payload_json) const;
  void listen(std::string event, Listener listener) const;  // native listeners (tests)

  // The state registry: one value per type. `manage` keeps the first value
  // of a type and gives false (releasing the new one) when one is there.
  template <class T>
  bool manage(std::shared_ptr<T> value) const;
  template <class T>
  std::shared_ptr<T> state() const;  // null when none is managed

  // The folder picker, opened on `start` when it is given.
  void pick_folder(std::function<void(std::optional<std::filesystem::path>)> done, std::filesystem::path start = {}) const;
  void exit() const;

  // The per-user configuration folder: $XDG_CONFIG_HOME (else ~/.config)
  // joined with the application identifier "dev.avorane.launcher".
  std::expected<std::filesystem::path, std::string> config_dir() const;

  Backend* backend() const { return core_ ? core_->backend.get() : nullptr; }

private:
  struct Core {
    std::shared_ptr<Backend> backend;
    mutable std::mutex mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;
    std::unordered_multimap<std::string, Listener> listeners;
  };
  std::shared_ptr<Core> core_;
};

// What the core hands the shell: the set-up hook (run once when the event
// loop is ready; a failure ends the application), the command dispatcher and
// the run-event handler. All three are called on the main (GTK) thread; the
// dispatcher gets only calls that passed the permission list, and may answer
// an Invocation from any thread, now or later. A name it does not handle is
// simply dropped: the responder then rejects the call.
struct Hooks {
  std::function<std::expected<void, std::string>(const AppHandle&)> setup;
  std::function<void(const AppHandle&, Invocation)> invoke;
  std::function<void(const AppHandle&, RunEvent)> on_run_event;
};

template <class T>
bool AppHandle::manage(std::shared_ptr<T> value) const {
  if (!core_) return false;
  std::lock_guard lock(core_->mutex);
  return core_->states.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
}

template <class T>
std::shared_ptr<T> AppHandle::state() const {
  if (!core_) return nullptr;
  std::lock_guard lock(core_->mutex);
  const auto found = core_->states.find(std::type_index(typeid(T)));
  return found == core_->states.end() ? nullptr : std::static_pointer_cast<T>(found->second);
}

}  // namespace launcher_lib::shell
