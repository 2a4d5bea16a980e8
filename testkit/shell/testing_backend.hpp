// A stand-in window backend for tests that need an application handle but no
// display: it records the events sent to the pages, answers the folder picker
// with a scripted folder and counts the requests to quit.
//
//   auto backend = std::make_shared<shell::testing::TestingBackend>();
//   shell::AppHandle app(backend);
//   backend->answer_pick_folder("/tmp/chosen");
#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.hpp"

namespace launcher_lib::shell::testing {

struct EmittedEvent {
  std::string event;
  std::string payload_json;
};

class TestingBackend : public Backend {
public:
  using PickDone = std::function<void(std::optional<std::filesystem::path>)>;

  // ---- Backend ----
  std::expected<void, std::string> emit_to_pages(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    if (emit_error_) return std::unexpected(*emit_error_);
    events_.push_back({std::string(event), std::move(payload_json)});
    changed_.notify_all();
    return {};
  }

  void pick_folder(PickDone done, std::filesystem::path start) override {
    std::unique_lock lock(mutex_);
    ++pick_count_;
    pick_starts_.push_back(std::move(start));
    if (defer_picks_) {
      pending_picks_.push_back(std::move(done));
      changed_.notify_all();
      return;
    }
    std::optional<std::filesystem::path> answer = pick_answer_;
    lock.unlock();
    if (done) done(std::move(answer));
  }

  void quit() override {
    std::lock_guard lock(mutex_);
    ++quit_count_;
    changed_.notify_all();
  }

  // ---- scripting ----
  // The folder the picker answers with (nothing: the player cancelled).
  void answer_pick_folder(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(mutex_);
    pick_answer_ = std::move(folder);
  }
  // Keeps the pickers' callbacks until `finish_pick` answers the oldest.
  void defer_picks(bool defer = true) {
    std::lock_guard lock(mutex_);
    defer_picks_ = defer;
  }
  // Answers the oldest deferred picker; false when none waits.
  bool finish_pick(std::optional<std::filesystem::path> folder) {
    std::unique_lock lock(mutex_);
    if (pending_picks_.empty()) return false;
    PickDone done = std::move(pending_picks_.front());
    pending_picks_.erase(pending_picks_.begin());
    lock.unlock();
    if (done) done(std::move(folder));
    return true;
  }
  // Makes every later emission fail with `error` (nothing: succeed again).
  void fail_emits(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    emit_error_ = std::move(error);
  }

  // ---- observations ----
  std::vector<EmittedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> payloads(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const EmittedEvent& emitted : events_) {
      if (emitted.event == event) out.push_back(emitted.payload_json);
    }
    return out;
  }
  std::size_t pick_count() const {
    std::lock_guard lock(mutex_);
    return pick_count_;
  }
  // The folders the pickers were opened on, in order.
  std::vector<std::filesystem::path> pick_starts() const {
    std::lock_guard lock(mutex_);
    return pick_starts_;
  }
  std::size_t pending_picks() const {
    std::lock_guard lock(mutex_);
    return pending_picks_.size();
  }
  std::size_t quit_count() const {
    std::lock_guard lock(mutex_);
    return quit_count_;
  }
  // Blocks until at least `count` pickers wait for an answer.
  void wait_for_pending_picks(std::size_t count) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pending_picks_.size() >= count; });
  }

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<EmittedEvent> events_;
  std::optional<std::string> emit_error_;
  std::optional<std::filesystem::path> pick_answer_;
  bool defer_picks_ = false;
  std::vector<PickDone> pending_picks_;
  std::size_t pick_count_ = 0;
  std::vector<std::filesystem::path> pick_starts_;
  std::size_t quit_count_ = 0;
};

}  // namespace launcher_lib::shell::testing
