// Single-object transfers and install records.
//
// The files to write are grouped by content; each content is fetched once as
// an object (at most 48 at a time), copied to all but the last of its paths
// and renamed onto the last, and every placed file is recorded in the
// installation state, which is saved at most every 10 seconds meanwhile.
//
//   auto groups = group_by_content(needed);
//   Sink sink(downloads, live, std::move(state));
//   if (auto done = co_await transfers(updater, std::move(groups), sink); !done) ... // first UpdateError
//   state = sink.take_state();
//
// Everything runs inside the calling task: transfers are coroutines of that
// task, their file work runs on the blocking pool. The first error stops the
// others (their partial files keep what was written) and is given once every
// transfer has stopped and its file work has ended.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "common/io_error.hpp"
#include "distribution/blob.hpp"
#include "distribution/release_file.hpp"
#include "update/downloads/fetch.hpp"
#include "update/installation/state.hpp"
#include "update/installation/writes.hpp"
#include "update/live.hpp"
#include "update/update_error.hpp"
#include "update/updater.hpp"

namespace launcher_lib::update {

// Single objects in flight at once.
inline constexpr std::size_t kObjectsInFlight = 48;
// The state is saved by an install at least this long after the last save.
inline constexpr std::chrono::seconds kSaveInterval{10};
// The suffix of a single object's partial file in the downloads folder.
inline constexpr std::string_view kPartSuffix = ".part";

// One content to transfer: its Blob (from the first file that has it) and
// every release file with that digest, in list order; never empty.
struct Group {
  distribution::Blob blob;
  std::vector<distribution::ReleaseFile> files;

  bool operator==(const Group&) const = default;
};

// One group per distinct digest (exact text), in order of first appearance.
std::vector<Group> group_by_content(std::span<const distribution::ReleaseFile> files);

// A placed file: its release path and its status right after it was placed.
struct InstallRecord {
  std::string path;
  Metadata metadata;
};

// What the downloads share while they run: the downloads folder, the live
// progress, the installation state under a lock and the instant of its last
// save under another (taken first when both are held). The worker moves its
// state in before the downloads and takes it back after them.
class Sink {
public:
  // `last_save` starts now, on `clock` (empty: the steady clock).
  Sink(std::filesystem::path downloads, Live& live, state::State state, SteadyClock clock = {},
       std::chrono::nanoseconds save_interval = kSaveInterval, writes::Clocks journal_clocks = {});
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  const std::filesystem::path& downloads() const noexcept { return downloads_; }
  Live& live() noexcept { return live_; }

  // Records each file with the blob (under the state lock) and counts them.
  void record(std::vector<InstallRecord>& records, const distribution::Blob& blob);
  // A copy of the state when a save is due (the last save `save_interval` or
  // more ago on the clock, which must not read earlier); the save time is
  // then moved to a fresh reading of the clock.
  std::optional<state::State> copy_if_due();
  // The state back, once the downloads are over.
  state::State take_state();
  // A copy of the state (under the lock).
  state::State state_copy() const;
  const writes::Clocks& journal_clocks() const noexcept { return journal_clocks_; }

private:
  std::filesystem::path downloads_;
  Live& live_;
  mutable std::mutex state_mutex_;
  state::State state_;
  std::mutex save_mutex_;
  std::chrono::steady_clock::time_point last_save_;
  SteadyClock clock_;
  std::chrono::nanoseconds save_interval_;
  writes::Clocks journal_clocks_;
};

struct TransferOptions {
  std::size_t in_flight = kObjectsInFlight;
  fetch::FetchLimits fetch;
};

// Fetches, places and records every group (at most `in_flight` at a time):
// nothing, or the first UpdateError.
boost::asio::awaitable<std::expected<void, UpdateError>> transfers(const Updater& updater, std::vector<Group> groups, Sink& sink,
                                                                   TransferOptions options = {});

// Stores the records in the state, counts them in the download file counter,
// and saves the state (then re-dates the journal) when a save is due. A failed
// save is only logged ("état de l'installation non enregistré"); a failed save
// task gives Write.
boost::asio::awaitable<std::expected<void, UpdateError>> installed(const Updater& updater, std::vector<InstallRecord> records,
                                                                   Sink& sink, distribution::Blob blob);

// Renames `from` onto `to` (creating `to`'s folder first), on the blocking
// pool; errors by their kind.
boost::asio::awaitable<std::expected<void, UpdateError>> move_into_place(std::filesystem::path from, std::filesystem::path to);
// Permission bits 0o755, following links, on the blocking pool.
boost::asio::awaitable<std::expected<void, common::IoError>> make_executable(std::filesystem::path path);

// The blocking forms, for code already on the blocking pool.
std::expected<void, common::IoError> move_into_place_blocking(const std::filesystem::path& from, const std::filesystem::path& to);
std::expected<void, common::IoError> make_executable_blocking(const std::filesystem::path& path);
// Copies the content and the permission bits of `from` over `to` (replaced).
std::expected<void, common::IoError> copy_file_blocking(const std::filesystem::path& from, const std::filesystem::path& to);

namespace detail {

// Runs `count` jobs inside the calling task, at most `limit` at once, started
// in index order; `job(i)` gives the i-th job's coroutine and `done(value)`
// takes each job's value in the order in which jobs finish. The first error
// starts nothing more, cancels the jobs still running and is given once every
// one of them has ended. Cancelling the caller cancels the jobs the same way
// and unwinds once they have ended.
//
// `limit` workers (coroutines of the calling task) take the jobs one after
// the other: a job starts as soon as one ends, with no task of its own.
template <class T, class E>
boost::asio::awaitable<std::expected<void, E>> run_bounded(
    std::size_t count, std::size_t limit, std::function<boost::asio::awaitable<std::expected<T, E>>(std::size_t)> job,
    std::function<void(T&&)> done) {
  namespace asio = boost::asio;
  struct Worker {
    asio::cancellation_signal signal;
    bool running = true;
  };
  struct Shared {
    explicit Shared(asio::any_io_executor ex) : wake(std::move(ex)) {}
    asio::steady_timer wake;
    std::list<Worker> workers;
    std::size_t running = 0;
    std::size_t next = 0;
    std::optional<E> error;
    std::exception_ptr failure;  // a job that threw by itself
    bool stopping = false;

    // Cancels every worker but `self` (a worker that stops the group from
    // inside must not cancel itself: it is ending anyway, and its task would
    // see the cancellation as it completes).
    void stop_all(const Worker* self = nullptr) {
      if (stopping) return;
      stopping = true;
      for (auto& w : workers) {
        if (w.running && &w != self) w.signal.emit(asio::cancellation_type::terminal);
      }
    }
  };
  if (count == 0) co_return std::expected<void, E>{};
  auto executor = co_await asio::this_coro::executor;
  auto shared = std::make_shared<Shared>(executor);
  const std::size_t workers = std::min(count, std::max<std::size_t>(1, limit));

  // One worker: jobs until none is left or the group stops.
  auto work = [](std::shared_ptr<Shared> s, const Worker* self, std::size_t total,
                 const std::function<asio::awaitable<std::expected<T, E>>(std::size_t)>& make,
                 const std::function<void(T &&)>& take) -> asio::awaitable<void> {
    while (!s->stopping && s->next < total) {
      const std::size_t index = s->next++;
      auto value = co_await make(index);
      if (!value) {
        if (!s->error && !s->failure) s->error = std::move(value.error());
        s->stop_all(self);
        co_return;
      }
      if (!s->stopping) take(std::move(*value));
    }
  };
  for (std::size_t w = 0; w < workers; ++w) {
    auto& worker = shared->workers.emplace_back();
    auto it = std::prev(shared->workers.end());
    ++shared->running;
    asio::co_spawn(executor, work(shared, &worker, count, job, done),
                   asio::bind_cancellation_slot(worker.signal.slot(), [shared, it](std::exception_ptr thrown) {
                     it->running = false;
                     --shared->running;
                     if (thrown) {
                       // A job's own exception; a cancellation we asked for is expected.
                       bool aborted = false;
                       try {
                         std::rethrow_exception(thrown);
                       } catch (const boost::system::system_error& e) {
                         aborted = e.code() == asio::error::operation_aborted;
                       } catch (...) {}
                       if (!(aborted && shared->stopping) && !shared->failure && !shared->error) { shared->failure = thrown; }
                       shared->stop_all();
                     }
                     if (shared->running == 0) shared->wake.cancel();
                   }));
  }

  bool cancelled = false;
  try {
    while (shared->running > 0) {
      shared->wake.expires_at(asio::steady_timer::time_point::max());
      co_await shared->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  } catch (const boost::system::system_error&) {
    cancelled = true;  // the caller is being cancelled
  }
  if (cancelled) {
    shared->stop_all();
    // Wait for every worker to end; this wait is not cancellable.
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    while (shared->running > 0) {
      shared->wake.expires_at(asio::steady_timer::time_point::max());
      co_await shared->wake.async_wait(
          asio::bind_cancellation_slot(asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)));
    }
    co_await asio::this_coro::throw_if_cancelled(throwing);
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  if (shared->failure) std::rethrow_exception(shared->failure);
  if (shared->error) co_return std::unexpected(std::move(*shared->error));
  co_return std::expected<void, E>{};
}

}  // namespace detail

}  // namespace launcher_lib::update
