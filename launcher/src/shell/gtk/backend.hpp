// The window backend as the core's application handle sees it: every call
// may come from any thread and is carried onto the main thread.
#pragma once

#include <atomic>
#include <memory>

#include "shell/app.hpp"
#include "shell/gtk/window.hpp"

namespace launcher_lib::shell::gtk {

class GtkBackend : public Backend {
public:
  void attach(std::weak_ptr<Window> window) { window_ = std::move(window); }
  // After the main loop: events are refused and pickers answered at once.
  void mark_closed() { closed_.store(true); }

  std::expected<void, std::string> emit_to_pages(std::string_view event, std::string payload_json) override;
  void pick_folder(std::function<void(std::optional<std::filesystem::path>)> done, std::filesystem::path start) override;
  void quit() override;

  void evaluate(std::string body, Window::EvalDone done);

private:
  std::weak_ptr<Window> window_;  // read and locked on the main thread only
  std::atomic<bool> closed_{false};
};

}  // namespace launcher_lib::shell::gtk
