#include "tour.hpp"

#include <jsc/jsc.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "page_waits.hpp"

namespace launcher_lib::shell::probe {

namespace {

// Frames, for every script run in the page: WebKit starts a frame once the
// window has taken the one before, so the second frame after a change means
// the change has reached the window.
constexpr const char* kFrames = R"JS(
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
const painted = async () => { await frame(); await frame(); };
)JS";

// What the test gets out of the tour's file, as JSON.
constexpr const char* kExtract = R"JS(
JSON.stringify({
  answers: tour.answers(Date.now()),
  views: tour.views,
  mayCut: tour.mayCut,
  drawn: String(tour.drawn),
  finder: String(tour.overflowing),
})
)JS";

// Once the page shows a screen with its panels (after kLanguageThenDrawn):
// its pictures decoded and the frame with them on screen.
constexpr const char* kDrawnTail = R"JS(
await Promise.all(Array.from(document.images, (image) => image.decode().catch(() => {})));
await painted();
return "drawn";
)JS";

// Waits until the element is shown and has kept its place for a frame, as a
// player would before clicking it, and gives its middle in device pixels;
// window.__tourClicked settles when the click reaches it.
constexpr const char* kAimBody = R"JS(
let last = "";
let target = null;
for (;;) {
  await frame();
  target = document.querySelector(selector);
  const box = target !== null && target.getClientRects().length > 0 ? target.getBoundingClientRect() : null;
  const place = box === null ? "" : [box.x, box.y, box.width, box.height].join(" ");
  if (place !== "" && place === last) break;
  last = place;
}
window.__tourClicked = new Promise((resolve) => target.addEventListener("click", () => resolve(true), { once: true }));
const box = target.getBoundingClientRect();
return {
  x: Math.round((box.left + box.width / 2) * devicePixelRatio),
  y: Math.round((box.top + box.height / 2) * devicePixelRatio),
};
)JS";

// Once the click arrived: the page's answer to it has run its course (no
// animation left running, the fonts in).
constexpr const char* kSettledBody = R"JS(
await window.__tourClicked;
await frame();
while (document.getAnimations().some((animation) => animation.playState === "running")) await frame();
await document.fonts.ready;
await painted();
return true;
)JS";

std::expected<std::string, std::string> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("lecture impossible : " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::expected<std::unique_ptr<Tour>, std::string> Tour::load(const std::filesystem::path& file) {
  auto source = read_file(file);
  if (!source) return std::unexpected(source.error());
  JSCContext* context = jsc_context_new();
  const std::string script = "const tour = (\n" + *source + "\n);\n" + kExtract;
  JSCValue* value = jsc_context_evaluate(context, script.c_str(), static_cast<gssize>(script.size()));
  std::expected<std::string, std::string> text;
  if (JSCException* exception = jsc_context_get_exception(context); exception != nullptr) {
    char* report = jsc_exception_report(exception);
    text = std::unexpected(std::string(report));
    g_free(report);
  } else {
    char* json = jsc_value_to_string(value);
    text = std::string(json);
    g_free(json);
  }
  g_object_unref(value);
  g_object_unref(context);
  if (!text) return std::unexpected(text.error());

  const Json all = Json::parse(*text, nullptr, false);
  if (!all.is_object() || !all["answers"].is_object() || !all["views"].is_array()) {
    return std::unexpected("tournée illisible : " + *text);
  }
  std::unique_ptr<Tour> tour(new Tour());
  tour->answers_ = all["answers"];
  tour->views_ = all["views"];
  tour->may_cut_ = all["mayCut"].get<std::string>();
  tour->drawn_ = all["drawn"].get<std::string>();
  tour->finder_ = all["finder"].get<std::string>();
  tour->show(0);
  return tour;
}

void Tour::show(std::size_t view) {
  Json answers = answers_;
  if (view < views_.size()) {
    for (const auto& [command, answer] : views_[view]["answers"].items()) answers[command] = answer;
  }
  std::lock_guard lock(mutex_);
  current_ = std::move(answers);
}

void Tour::answer(Invocation call) {
  std::unique_lock lock(mutex_);
  const auto found = current_.find(call.command);
  if (call.command == "restore") {
    ++starts_;
    changed_.notify_all();
  }
  if (found == current_.end()) {
    lock.unlock();
    call.respond.resolve(nullptr);
  } else if (found->contains("pending")) {
    pending_.push_back(std::move(call.respond));
  } else if (found->contains("reject")) {
    const Json error = (*found)["reject"];
    lock.unlock();
    call.respond.reject(error);
  } else {
    const Json value = found->value("resolve", Json());
    lock.unlock();
    call.respond.resolve(value);
  }
}

void Tour::hear(std::optional<std::string> line) {
  std::lock_guard lock(mutex_);
  input_.push_back(std::move(line));
  changed_.notify_all();
}

std::optional<std::string> Tour::next_line() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !input_.empty(); });
  std::optional<std::string> line = std::move(input_.front());
  // The end of the input stays, for every later wait.
  if (line) input_.pop_front();
  return line;
}

bool Tour::wait_for_start(int seen) {
  std::unique_lock lock(mutex_);
  // A safety limit so that a page that never starts fails the test.
  return changed_.wait_for(lock, std::chrono::minutes(2), [&] { return starts_ > seen; });
}

std::expected<std::string, std::string> Tour::evaluate(const gtk::App& app, std::string body) const {
  auto done = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
  auto outcome = done->get_future();
  app.evaluate_in_page(kFrames + body,
                       [done](std::expected<std::string, std::string> result) { done->set_value(std::move(result)); });
  return outcome.get();
}

void Tour::run(const gtk::App& app, const std::string& language, const Say& say) {
  const std::string drawn_body =
      "const wanted = " + Json(language).dump() + ";\nconst drawn = (" + drawn_ + ");\n" + kLanguageThenDrawn + kDrawnTail;
  int seen = 0;
  for (std::size_t at = 0; at < views_.size(); ++at) {
    // A view at a clock of its own is for the Chromium test only: this page
    // runs at the real clock.
    if (views_[at].contains("at")) continue;
    const std::string name = views_[at]["name"].get<std::string>();
    if (at > 0) {
      {
        std::lock_guard lock(mutex_);
        seen = starts_;
      }
      show(at);
      // Deferred, so that the evaluation ends before the page goes.
      (void)evaluate(app, "setTimeout(() => location.reload()); return true;");
    }
    for (;;) {
      if (!wait_for_start(seen)) return say("TOUR-FAILED la page n'a pas démarré pour " + name);
      {
        std::lock_guard lock(mutex_);
        seen = starts_;
      }
      auto shown = evaluate(app, drawn_body);
      if (!shown) return say("TOUR-FAILED " + name + " : " + shown.error());
      if (*shown == "\"drawn\"") break;
      // Else the page switched to the language and reloads.
      if (shown->find("\"reloading\":true") == std::string::npos) return say("TOUR-FAILED " + name + " : " + *shown);
    }
    for (const Json& selector : views_[at]["clicks"]) {
      auto aim = evaluate(app, "const selector = " + selector.dump() + ";\n" + kAimBody);
      if (!aim) return say("TOUR-FAILED " + selector.get<std::string>() + " : " + aim.error());
      const Json point = Json::parse(*aim, nullptr, false);
      if (!point.is_object()) return say("TOUR-FAILED " + selector.get<std::string>() + " : " + *aim);
      say("AIM " + std::to_string(point.value("x", 0)) + " " + std::to_string(point.value("y", 0)));
      if (next_line() != "clicked") return;
      auto settled = evaluate(app, kSettledBody);
      if (!settled) return say("TOUR-FAILED " + selector.get<std::string>() + " : " + settled.error());
    }
    say("VIEW " + name);
    if (next_line() != "look") return;
    auto found = evaluate(app, "return (" + finder_ + ")(" + Json(may_cut_).dump() + ");");
    say("OVERFLOWS " + name + " " + (found ? *found : Json(std::vector<std::string>{"erreur " + found.error()}).dump()));
  }
  say("DONE");
}

}  // namespace launcher_lib::shell::probe
