// The probe's "tour" scenario: the launcher's page in the real window, shown
// in each of the views of ui-tests/tour.js (the file the Chromium test runs
// too), with that file's answers at the real clock. Per view it reports
//   AIM <x> <y>               a point of the window (in device pixels) to click,
//                             then waits for "clicked" on its input
//   VIEW <name>               the view is up, then waits for "look"
//   OVERFLOWS <name> <json>   the texts the overflow finder listed
// and DONE after the last view.
#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/gtk/app.hpp"

namespace launcher_lib::shell::probe {

class Tour {
public:
  using Say = std::function<void(const std::string&)>;

  // Reads the tour's file and runs it in JavaScriptCore at the current clock.
  static std::expected<std::unique_ptr<Tour>, std::string> load(const std::filesystem::path& file);

  // The dispatcher: the current view's answer (null for a command it does
  // not name); a "restore" call is a page that starts.
  void answer(Invocation call);

  // Shows each view in `language` ("fr", "en" or "es"), reloading the page
  // between them; blocks, so it runs on a thread of its own.
  void run(const gtk::App& app, const std::string& language, const Say& say);

  // A line of the probe's input; nothing at its end.
  void hear(std::optional<std::string> line);

private:
  Tour() = default;
  std::expected<std::string, std::string> evaluate(const gtk::App& app, std::string body) const;
  void show(std::size_t view);
  // Waits until more than `seen` pages started; false past the limit.
  bool wait_for_start(int seen);
  std::optional<std::string> next_line();

  Json answers_;  // the fixture, before each view's changes
  Json views_;
  std::string may_cut_;
  std::string drawn_;   // source of the function telling that the page is up
  std::string finder_;  // source of the overflow finder

  std::mutex mutex_;
  std::condition_variable changed_;
  Json current_;  // the answers of the view shown
  int starts_ = 0;
  std::vector<Responder> pending_;  // never answered, on purpose
  std::deque<std::optional<std::string>> input_;
};

}  // namespace launcher_lib::shell::probe
