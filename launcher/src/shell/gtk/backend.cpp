/*
 * Hands each request to the main thread as a task that holds the window only weakly and locks it
 * when it runs, so a pending task never keeps a closed window alive.
 */
#include "shell/gtk/backend.hpp"

#include "shell/gtk/dispatch.hpp"

namespace launcher_lib::shell::gtk {

std::expected<void, std::string> GtkBackend::emit_to_pages(std::string_view event, std::string payload_json) {
  if (closed_.load()) return std::unexpected("application terminée");
  // The event name is copied because the caller's view may end before the task runs. Success does
  // not promise delivery: a window gone by then drops the event silently.
  dispatch([window = window_, event = std::string(event), payload = std::move(payload_json)] {
    if (auto open = window.lock()) open->deliver(event, payload);
  });
  return {};
}

void GtkBackend::pick_folder(std::function<void(std::optional<std::filesystem::path>)> done, std::filesystem::path start) {
  if (closed_.load()) {
    // This early answer runs on the caller's thread, not through dispatch.
    if (done) done(std::nullopt);
    return;
  }
  dispatch([window = window_, done = std::move(done), start = std::move(start)]() mutable {
    if (auto open = window.lock()) {
      open->pick_folder(std::move(done), start);
    } else if (done) {
      done(std::nullopt);
    }
  });
}

void GtkBackend::quit() {
  dispatch([window = window_] {
    if (auto open = window.lock()) open->close();
  });
}

// Without a closed_ check, a late call gets its error from the task itself.
void GtkBackend::evaluate(std::string body, Window::EvalDone done) {
  dispatch([window = window_, body = std::move(body), done = std::move(done)]() mutable {
    if (auto open = window.lock()) {
      open->evaluate(body, std::move(done));
    } else if (done) {
      done(std::unexpected("fenêtre fermée"));
    }
  });
}

}  // namespace launcher_lib::shell::gtk
