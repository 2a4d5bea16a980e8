#include "update/downloads/fetch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/steady_timer.hpp>

#include "runtime/timer.hpp"
#include "update/update_log.hpp"

namespace launcher_lib::update {

namespace asio = boost::asio;

std::expected<std::string, UpdateError> object_url(std::string_view base, std::string_view digest) {
  if (!distribution::is_digest(digest)) return std::unexpected(UpdateError::Unreadable{std::string(kBadDigestText)});
  std::string url;
  url.reserve(base.size() + kObjectsFolder.size() + 5 + digest.size());
  url.append(base).append("/").append(kObjectsFolder).append("/").append(digest.substr(0, 2)).append("/").append(digest);
  return url;
}

std::expected<std::string, UpdateError> object_url(const Updater& updater, std::string_view digest) {
  return object_url(updater.base, digest);
}

common::IoError task_failure(const runtime::BlockingFailure&) {
  return common::IoError{common::IoKind::Other, 0, std::string(kTaskFailedText)};
}

}  // namespace launcher_lib::update

namespace launcher_lib::update::fetch {

namespace asio = boost::asio;
using common::IoError;
using distribution::Blob;

namespace {

constexpr const char* kFetchTarget = "launcher_lib::update::fetch";

// Writes all of `bytes` at `offset`; interrupted writes are retried, a write
// that takes no byte is an error.
std::expected<void, IoError> write_at(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    if (put == 0) return std::unexpected(IoError{common::IoKind::Other, 0, "aucun octet écrit"});
    bytes.remove_prefix(static_cast<std::size_t>(put));
    offset += static_cast<std::uint64_t>(put);
  }
  return {};
}

// The partial file and the write buffer in front of it, for one attempt.
struct Body {
  Partial& partial;
  std::string buffer;
  std::size_t capacity;
  std::uint64_t position = 0;  // file offset of the buffer's first byte

  // Writes the frame through the buffer, then hashes it. The buffer takes
  // its whole capacity at once, never more: grown by doubling, it would
  // take up to twice as much.
  std::expected<void, IoError> take(std::string_view frame) {
    if (!buffer.empty() && buffer.size() + frame.size() > capacity) {
      if (auto flushed = flush(); !flushed) return flushed;
    }
    if (frame.size() >= capacity) {
      if (auto w = write_at(partial.file.get(), frame, position); !w) return w;
      position += frame.size();
    } else {
      if (buffer.capacity() < capacity) buffer.reserve(capacity);
      buffer.append(frame);
    }
    partial.hasher.update(frame);
    return {};
  }

  // The last frame: with what the buffer holds, or by itself when the buffer
  // is empty (a body of one frame is written without a copy), then hashed.
  std::expected<void, IoError> take_last(std::string_view frame) {
    if (!buffer.empty()) {
      if (auto t = take(frame); !t) return t;
      return flush();
    }
    if (auto w = write_at(partial.file.get(), frame, position); !w) return w;
    position += frame.size();
    partial.hasher.update(frame);
    return {};
  }

  std::expected<void, IoError> flush() {
    if (buffer.empty()) return {};
    if (auto w = write_at(partial.file.get(), buffer, position); !w) return w;
    position += buffer.size();
    buffer.clear();
    return {};
  }
};

Attempt write_failure(IoError error) { return Attempt::Failed{DownloadError::Write{std::move(error)}}; }

// The frames of one body, written (and hashed) in order on the blocking pool
// while the task goes on receiving: the task queues each frame and waits only
// while more than `limit` bytes are queued, and for the end. One drain at a
// time takes the queued frames one after the other, counts each written
// frame in the partial file's counter, and gives the emptied buffers back for
// the transport to fill again. A failed write drops the frames after it; its
// error is given to the task's next wait. The end is always waited for,
// whatever happens to the task.
class Writer : public std::enable_shared_from_this<Writer> {
public:
  Writer(asio::any_io_executor task, asio::io_context::executor_type pool, Body& body, std::size_t limit)
      : task_(task), pool_(pool), wake_(task), body_(body), limit_(limit) {}

  // Queues `frame` after the frames before it; `frame` is left holding an
  // emptied buffer (or nothing) to receive into.
  void push(http::Bytes& frame) {
    std::unique_lock hold(mutex_);
    if (error_ || stopped_) {
      frame.clear();
      return;
    }
    queued_ += frame.size();
    queue_.push_back(std::move(frame));
    frame = http::Bytes();
    if (!spares_.empty()) {
      frame = std::move(spares_.back());
      spares_.pop_back();
    }
    if (draining_) return;
    draining_ = true;
    hold.unlock();
    asio::post(pool_, [self = shared_from_this()] { self->drain(); });
  }

  // Drops the frames not yet being written.
  void stop() {
    const std::lock_guard hold(mutex_);
    stopped_ = true;
    drop_queue();
  }

  // Until no more than the limit is queued: the first write error, if any.
  asio::awaitable<std::expected<void, IoError>> room() { return wait_until(limit_, false); }
  // Until every queued frame is written or dropped and the drain has ended.
  asio::awaitable<std::expected<void, IoError>> finish() { return wait_until(0, true); }

private:
  // The wait is not cancellable; a caller that may already be cancelled turns
  // off the throwing of cancellations first, or its co_await throws at once.
  asio::awaitable<std::expected<void, IoError>> wait_until(std::size_t most, bool idle) {
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    for (;;) {
      {
        const std::lock_guard hold(mutex_);
        const bool done = idle ? !draining_ : error_.has_value() || queued_ <= most;
        waiting_ = !done;
        if (done) break;
      }
      // A wake posted by the drain runs on the task only once this wait has begun.
      wake_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_.async_wait(asio::bind_cancellation_slot(asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)));
    }
    co_await asio::this_coro::throw_if_cancelled(throwing);
    const std::lock_guard hold(mutex_);
    if (error_) co_return std::unexpected(*error_);
    co_return std::expected<void, IoError>{};
  }

  void drain() {
    std::unique_lock hold(mutex_);
    while (!queue_.empty()) {
      http::Bytes frame = std::move(queue_.front());
      queue_.pop_front();
      hold.unlock();
      auto write = [&] { return body_.take(frame); };
      auto written = runtime::detail::run_capturing(write);
      if (written && *written) {
        body_.partial.counter.fetch_add(frame.size(), std::memory_order_relaxed);
        body_.partial.counted += frame.size();
      }
      hold.lock();
      queued_ -= frame.size();
      if (!written) {
        error_ = task_failure(written.error());
      } else if (!*written) {
        error_ = std::move(written->error());
      }
      if (error_) drop_queue();
      if (spares_.empty()) {
        frame.clear();
        spares_.push_back(std::move(frame));
      }
      notify();
    }
    draining_ = false;
    notify();
  }

  void drop_queue() {
    queue_.clear();
    queued_ = 0;
  }

  // Wakes the task when it waits.
  void notify() {
    if (!waiting_) return;
    waiting_ = false;
    asio::post(task_, [self = shared_from_this()] { self->wake_.cancel(); });
  }

  asio::any_io_executor task_;
  asio::io_context::executor_type pool_;
  asio::steady_timer wake_;  // on the task
  Body& body_;               // used by the drain only
  const std::size_t limit_;
  std::mutex mutex_;  // guards what follows
  std::deque<http::Bytes> queue_;
  std::size_t queued_ = 0;
  std::vector<http::Bytes> spares_;
  bool draining_ = false;
  bool waiting_ = false;
  bool stopped_ = false;
  std::optional<IoError> error_;
};

}  // namespace

bool content_range_starts_at(std::optional<std::string_view> value, std::uint64_t offset) {
  if (!value) return false;
  for (const char c : *value) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7e)) return false;
  }
  const std::string prefix = "bytes " + std::to_string(offset) + "-";
  return value->starts_with(prefix);
}

void give_back(std::atomic<std::uint64_t>& counter, std::uint64_t amount) noexcept {
  if (amount == 0) return;
  std::uint64_t now = counter.load(std::memory_order_relaxed);
  while (!counter.compare_exchange_weak(now, now > amount ? now - amount : 0, std::memory_order_relaxed)) {}
}

std::chrono::milliseconds pause_after(unsigned attempt, std::chrono::milliseconds first_pause) noexcept {
  const unsigned shift = std::min(attempt == 0 ? 0u : attempt - 1, 30u);
  return first_pause * (std::int64_t{1} << shift);
}

asio::awaitable<std::expected<void, IoError>> restart(Partial& partial) {
  auto truncated = co_await runtime::blocking([&]() -> std::expected<void, IoError> {
    if (::ftruncate(partial.file.get(), 0) != 0) return std::unexpected(IoError::last());
    return {};
  });
  if (!truncated) co_return std::unexpected(task_failure(truncated.error()));
  if (!*truncated) co_return std::unexpected(std::move(truncated->error()));
  partial.hasher = distribution::Hasher();
  give_back(partial.counter, partial.counted);
  partial.counted = 0;
  co_return std::expected<void, IoError>{};
}

namespace {

// Opens the partial file and hashes what it already holds; one longer than
// the object is emptied.
asio::awaitable<std::expected<void, IoError>> open_partial(const std::filesystem::path& part, std::uint64_t size,
                                                           std::size_t capacity, Partial& partial) {
  auto opened = co_await runtime::blocking([&]() -> std::expected<void, IoError> {
    auto file = disk::open_own_file(part, O_RDWR, disk::Content::Keep, 0666);
    if (!file) return std::unexpected(std::move(file.error()));
    partial.file = std::move(*file);
    struct stat st {};
    if (::fstat(partial.file.get(), &st) != 0) return std::unexpected(IoError::last());
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length > size) {
      if (::ftruncate(partial.file.get(), 0) != 0) return std::unexpected(IoError::last());
    } else if (length > 0) {
      std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(length, capacity)), '\0');
      std::uint64_t at = 0;
      while (at < length) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - at, chunk.size()));
        const ssize_t got = ::pread(partial.file.get(), chunk.data(), want, static_cast<off_t>(at));
        if (got < 0) {
          if (errno == EINTR) continue;
          return std::unexpected(IoError::last());
        }
        if (got == 0) break;
        partial.hasher.update(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
        at += static_cast<std::uint64_t>(got);
      }
    }
    return {};
  });
  if (!opened) co_return std::unexpected(task_failure(opened.error()));
  if (!*opened) co_return std::unexpected(std::move(opened->error()));
  co_return std::expected<void, IoError>{};
}

// What the status of a reply to a request that resumes at `from` asks for.
struct OnStatus {
  enum class Next { Read, Retry, Missing } next;
  bool restart = false;  // empty the partial file first
};

OnStatus on_status(const http::Response& response, std::uint64_t from) {
  using Next = OnStatus::Next;
  const std::uint16_t status = response.status();
  if (status == 403 || status == 404 || status == 410) return {Next::Missing};
  if (status == 416) return {Next::Retry, true};
  if (status == 206) {
    if (content_range_starts_at(response.header("content-range"), from)) return {Next::Read};
    return {Next::Retry, true};
  }
  if (status == 200) return {Next::Read, from != 0};
  return {Next::Retry};
}

// How the reading of a body ended: cleanly or not, or with the attempt's
// failure.
struct BodyEnd {
  bool clean = false;
  std::optional<Attempt> failed;
};

// The body, frame by frame, each within the deadline. Each frame is written
// (and hashed) on the blocking pool while the next one comes; the frame that
// completes the object is kept in `held` until the body ends, to be written
// in the same blocking call that closes and verifies the file. A body longer
// than the object empties the partial file. The transfer ends here.
asio::awaitable<BodyEnd> read_body(http::Response& response, Body& body, http::Bytes& held, std::uint64_t size,
                                   const FetchLimits& limits) {
  Partial& partial = body.partial;
  auto executor = co_await asio::this_coro::executor;
  const auto pool = runtime::detail::blocking_executor_of(executor);
  if (!pool) co_return BodyEnd{false, write_failure(IoError{common::IoKind::Other, 0, "aucun pool de tâches bloquantes"})};
  auto writer = std::make_shared<Writer>(executor, *pool, body, body.capacity);
  body.position = partial.hasher.count();
  std::uint64_t accepted = body.position;  // bytes handed to the writer
  http::Bytes frame;
  BodyEnd end;
  std::exception_ptr thrown;
  try {
    for (;;) {
      auto next = co_await response.next_chunk(frame, limits.frame_deadline);
      if (!next) break;  // cut, slow or failed
      if (!*next) {
        end.clean = true;
        break;
      }
      const std::uint64_t k = frame.size();
      const std::uint64_t have = accepted + held.size();
      if (have + k > size) {
        // Too long: not this object.
        end.failed = Attempt::Failed{DownloadError::Corrupt{}};
        break;
      }
      if (have + k == size) {
        held.swap(frame);
        continue;
      }
      if (auto w = co_await writer->room(); !w) {
        end.failed = write_failure(std::move(w.error()));
        break;
      }
      accepted += k;
      writer->push(frame);
    }
  } catch (...) {
    thrown = std::current_exception();  // the task is being cancelled
  }
  // The queued frames are written before anything else happens, even when
  // the task is being cancelled (a co_await would otherwise throw before
  // the wait begins); a cancelled or failed attempt only waits for the
  // frame being written.
  if (thrown || end.failed) writer->stop();
  const bool throwing = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  auto last_write = co_await writer->finish();
  co_await asio::this_coro::throw_if_cancelled(throwing);
  if (thrown) std::rethrow_exception(thrown);
  if (!last_write && !end.failed) end.failed = write_failure(std::move(last_write.error()));
  if (end.failed) {
    if (end.failed->is<Attempt::Failed>() && end.failed->error().is<DownloadError::Corrupt>()) {
      body.buffer.clear();
      held.clear();
      if (auto r = co_await restart(partial); !r) end.failed = write_failure(std::move(r.error()));
    }
    co_return std::move(end);
  }
  {
    http::Response finished = std::move(response);  // the transfer ends here
  }
  co_return std::move(end);
}

// How the partial file was left by `close_partial`.
enum class Closed { Flushed, Verified, Mismatch };

// Writes what is held and flushes; when the object is complete, syncs
// (unless `skip_sync`), closes and verifies, then hands the file over
// (`on_verified`) or deletes it.
asio::awaitable<std::expected<Closed, IoError>> close_partial(Body& body, const http::Bytes& held, bool complete,
                                                              const std::filesystem::path& part, const Blob& expected,
                                                              bool skip_sync, const OnVerified& on_verified) {
  Partial& partial = body.partial;
  auto ended = co_await runtime::blocking([&]() -> std::expected<Closed, IoError> {
    if (!held.empty()) {
      if (auto t = body.take_last(held); !t) return std::unexpected(std::move(t.error()));
    }
    if (auto f = body.flush(); !f) return std::unexpected(std::move(f.error()));
    if (!complete) {
      if (auto c = partial.file.close(); !c) return std::unexpected(std::move(c.error()));
      return Closed::Flushed;
    }
    if (!skip_sync && ::fsync(partial.file.get()) != 0) return std::unexpected(IoError::last());
    if (auto c = partial.file.close(); !c) return std::unexpected(std::move(c.error()));
    const Blob got = partial.hasher.finish();
    if (got.size == expected.size && got.sha256 == expected.sha256) {
      if (on_verified) on_verified();
      return Closed::Verified;
    }
    if (::unlink(part.c_str()) != 0) return std::unexpected(IoError::last());
    return Closed::Mismatch;
  });
  if (!ended) co_return std::unexpected(task_failure(ended.error()));
  co_return std::move(*ended);
}

}  // namespace

asio::awaitable<Attempt> attempt(std::string url, std::filesystem::path part, http::Http transport, Blob expected,
                                 std::atomic<std::uint64_t>& counter, bool skip_sync, FetchLimits limits,
                                 OnVerified on_verified) {
  Partial partial{disk::Fd(), counter, distribution::Hasher(), 0};
  const std::size_t capacity = std::max<std::size_t>(1, limits.buffer);

  if (auto opened = co_await open_partial(part, expected.size, capacity, partial); !opened) {
    co_return write_failure(std::move(opened.error()));
  }
  const std::uint64_t n = partial.hasher.count();
  counter.fetch_add(n, std::memory_order_relaxed);
  partial.counted = n;

  // Whatever ends the attempt before verification gives the counted bytes back.
  const auto ending = [&](Attempt outcome) {
    give_back(counter, partial.counted);
    partial.counted = 0;
    return outcome;
  };

  Body body{partial, std::string(), capacity, n};
  http::Bytes held;  // the frame that completes the object
  bool complete = n == expected.size;
  if (!complete) {
    // The rest of the object.
    auto request = http::Request::get(url);
    if (n != 0) request.header("range", "bytes=" + std::to_string(n) + "-");
    auto sent = co_await transport.send(std::move(request));
    if (!sent) co_return ending(Attempt::Retry{});
    http::Response response = std::move(*sent);

    const OnStatus asked = on_status(response, n);
    if (asked.next == OnStatus::Next::Missing) co_return ending(Attempt::Failed{DownloadError::Missing{response.status()}});
    if (asked.restart) {
      if (auto r = co_await restart(partial); !r) co_return ending(write_failure(std::move(r.error())));
    }
    if (asked.next == OnStatus::Next::Retry) co_return ending(Attempt::Retry{});

    BodyEnd read = co_await read_body(response, body, held, expected.size, limits);
    if (read.failed) co_return ending(std::move(*read.failed));
    complete = read.clean && partial.hasher.count() + held.size() == expected.size;
  }

  const std::uint64_t held_size = held.size();
  auto closed = co_await close_partial(body, held, complete, part, expected, skip_sync, on_verified);
  if (!closed) co_return ending(write_failure(std::move(closed.error())));
  counter.fetch_add(held_size, std::memory_order_relaxed);
  partial.counted += held_size;
  switch (*closed) {
    case Closed::Verified: co_return Attempt::Done{};
    case Closed::Mismatch: co_return ending(Attempt::Failed{DownloadError::Corrupt{}});
    case Closed::Flushed: break;
  }
  co_return ending(Attempt::Retry{});
}

asio::awaitable<std::expected<void, DownloadError>> fetch(std::string url, std::filesystem::path part, http::Http transport,
                                                          Blob expected, std::atomic<std::uint64_t>& counter, bool skip_sync,
                                                          FetchLimits limits, OnVerified on_verified) {
  unsigned attempts = 0;
  unsigned corrupt = 0;
  for (;;) {
    ++attempts;
    Attempt outcome = co_await attempt(url, part, transport, expected, counter, skip_sync, limits, on_verified);
    if (outcome.is<Attempt::Done>()) co_return std::expected<void, DownloadError>{};
    if (outcome.is<Attempt::Retry>()) {
      if (attempts > limits.transient_attempts) co_return std::unexpected(DownloadError::Unreachable{});
      co_await runtime::sleep_for(pause_after(attempts, limits.first_pause));
      continue;
    }
    DownloadError error = std::move(std::get<Attempt::Failed>(outcome.value()).error);
    if (error.is<DownloadError::Corrupt>() && corrupt < limits.corrupt_retries) {
      ++corrupt;
      logger(kFetchTarget)->warn("objet corrompu, nouvel essai url={}", url);
      continue;
    }
    co_return std::unexpected(std::move(error));
  }
}

}  // namespace launcher_lib::update::fetch
