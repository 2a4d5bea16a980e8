/*
 * Command answers, events and shared state pass through small shared objects here. A Responder
 * takes its sink out under a lock and runs it afterwards, so at most one answer gets through
 * however many threads try. Copies of an AppHandle share one Core, and its methods first cope with
 * a handle that has none. An event goes to the backend first, then to listeners copied out of the
 * Core, so neither is called with the mutex held.
 */
#include "shell/app.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "shell/bridge.hpp"

namespace launcher_lib::shell {

namespace {

constexpr std::string_view kIdentifier = "dev.avorane.launcher";

// An absolute path from the environment, or nothing when unset or unusable.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> home_folder() {
  if (auto home = absolute_env("HOME")) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit, hence the fixed size to fall back on.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r can return 0 and still find no entry, so found is tested as well. The strings of
  // the entry live in buffer; the returned path copies the folder before buffer goes away.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr || found->pw_dir == nullptr ||
      found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

// ---- Responder ----

struct Responder::Shared {
  std::mutex mutex;
  Sink sink;  // empty once answered
};

Responder::Responder(Sink sink) : shared_(std::make_shared<Shared>()) { shared_->sink = std::move(sink); }

// The source is left with a null shared_, which makes its later answers and its destructor do
// nothing.
Responder::Responder(Responder&& other) noexcept : shared_(std::move(other.shared_)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The call this responder held is dropped: it is rejected like any other.
    reject(Json{{"kind", "error"}, {"message", "commande sans réponse"}});
    shared_ = std::move(other.shared_);
  }
  return *this;
}

Responder::~Responder() {
  if (shared_) reject(Json{{"kind", "error"}, {"message", "commande sans réponse"}});
}

void Responder::resolve(Json value) { answer(true, std::move(value)); }

void Responder::reject(Json error) { answer(false, std::move(error)); }

void Responder::answer(bool ok, Json value) {
  if (!shared_) return;
  Sink sink;
  {
    std::lock_guard lock(shared_->mutex);
    // The exchange leaves the sink empty, so a second answer stops at the test below. The sink
    // runs after the lock is released, which lets it call back into this responder without a
    // deadlock.
    sink = std::exchange(shared_->sink, nullptr);
  }
  if (!sink) return;
  try {
    sink(ok, std::move(value));
  } catch (...) {
    // A failing answer channel is the backend's business; whoever
    // answered has nothing more to do about it.
  }
}

// ---- AppHandle ----

AppHandle::AppHandle(std::shared_ptr<Backend> backend) : core_(std::make_shared<Core>()) { core_->backend = std::move(backend); }

std::expected<void, std::string> AppHandle::emit(std::string_view event, std::string payload_json) const {
  if (!core_) return std::unexpected("application absente");
  if (!valid_event_name(event)) return std::unexpected(fmt::format("nom d'événement invalide : {}", event));
  if (!Json::accept(payload_json)) return std::unexpected(fmt::format("contenu de l'événement {} invalide", event));

  // Starts out as success, which is what a handle without a backend reports.
  std::expected<void, std::string> sent;
  // The payload is passed as a copy because the listeners below still need it. A failure here does
  // not stop them; it is only returned at the end.
  if (core_->backend) sent = core_->backend->emit_to_pages(event, payload_json);

  // A listener may call listen or state on the same handle, which would deadlock if the mutex were
  // still held. One added during this loop first hears the next event.
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(core_->mutex);
    const auto [first, last] = core_->listeners.equal_range(std::string(event));
    for (auto it = first; it != last; ++it) listeners.push_back(it->second);
  }
  for (const Listener& listener : listeners) listener(payload_json);
  return sent;
}

void AppHandle::listen(std::string event, Listener listener) const {
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  core_->listeners.emplace(std::move(event), std::move(listener));
}

void AppHandle::pick_folder(std::function<void(std::optional<std::filesystem::path>)> done, std::filesystem::path start) const {
  if (core_ && core_->backend) {
    core_->backend->pick_folder(std::move(done), std::move(start));
  } else if (done) {
    // Without a backend the callback still runs, at once and on the calling thread, so the caller
    // is not left waiting.
    done(std::nullopt);
  }
}

void AppHandle::exit() const {
  if (core_ && core_->backend) core_->backend->quit();
}

std::expected<std::filesystem::path, std::string> AppHandle::config_dir() const {
  // An empty or relative XDG_CONFIG_HOME counts as unset. With "/data/cfg" the result is
  // "/data/cfg/dev.avorane.launcher"; the folder is not created here.
  if (auto base = absolute_env("XDG_CONFIG_HOME")) return *base / kIdentifier;
  if (auto home = home_folder()) return *home / ".config" / kIdentifier;
  return std::unexpected("dossier de configuration introuvable : ni XDG_CONFIG_HOME ni HOME");
}

}  // namespace launcher_lib::shell
