// Object downloads with resume: one content-addressed object fetched into a
// partial file and proved by its size and SHA-256, hashed while it is written.
//
//   auto url = object_url(updater.base, blob.sha256);          // base/objets/ab/<digest>
//   auto got = co_await fetch::fetch(*url, downloads / (blob.sha256 + ".part"),
//                                    updater.http, blob, live.download_bytes(), /*skip_sync=*/true);
//   if (!got) ... got.error() is a DownloadError
//
// A cut download resumes from what the partial file holds (re-hashed once,
// then asked for with "range: bytes=N-"); a damaged content is thrown away and
// fetched again at once, at most twice; a transient failure is retried after
// 0.5, 1, 2, 4 and 8 s, and the sixth gives Unreachable.
//
// File work runs on the runtime's blocking pool (`runtime::blocking`) and is
// always waited for, even when the task is cancelled: a cancelled download stops at its next
// network wait or pause, never in the middle of a write, so nothing writes
// into the partial file once `fetch` has returned or unwound.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/io_error.hpp"
#include "distribution/blob.hpp"
#include "distribution/hasher.hpp"
#include "http/http.hpp"
#include "runtime/blocking.hpp"
#include "update/disk.hpp"
#include "update/update_error.hpp"
#include "update/updater.hpp"

namespace launcher_lib::update {

// The path word of objects on the distribution server.
inline constexpr std::string_view kObjectsFolder = "objets";
// The text of the Unreadable error for a digest that is not 64 lower-case hex.
inline constexpr std::string_view kBadDigestText = "empreinte invalide";

// base + "/objets/" + first two characters + "/" + digest, or Unreadable
// "empreinte invalide" when the digest is not 64 characters "0"-"9", "a"-"f".
// `base` is kept as given (the updater's has no trailing "/").
std::expected<std::string, UpdateError> object_url(std::string_view base, std::string_view digest);
// The same with the updater's distribution address.
std::expected<std::string, UpdateError> object_url(const Updater& updater, std::string_view digest);

// The text of a blocking task of the downloads that failed by itself.
inline constexpr std::string_view kTaskFailedText = "background task failed";
// An I/O error of kind Other with kTaskFailedText, whatever the runtime's text.
common::IoError task_failure(const runtime::BlockingFailure& failure);

}  // namespace launcher_lib::update

namespace launcher_lib::update::fetch {

// Reads of a partial file and the write buffer in front of it.
inline constexpr std::size_t kIoBuffer = 256 * 1024;
// The longest wait for the next frame of a body.
inline constexpr std::chrono::milliseconds kFrameDeadline{20'000};
// The pause after the first transient failure; it doubles after each attempt.
inline constexpr std::chrono::milliseconds kFirstPause{500};
// A transient failure on an attempt after this many gives Unreachable.
inline constexpr unsigned kTransientAttempts = 5;
// Damaged contents are fetched again at once this many times.
inline constexpr unsigned kCorruptRetries = 2;

struct FetchLimits {
  std::chrono::milliseconds frame_deadline = kFrameDeadline;
  std::chrono::milliseconds first_pause = kFirstPause;
  unsigned transient_attempts = kTransientAttempts;
  unsigned corrupt_retries = kCorruptRetries;
  std::size_t buffer = kIoBuffer;
};

// The open partial file during one attempt. Invariant: the file holds
// `hasher.count()` bytes (plus those in the write buffer), all hashed in
// order, and `counted` of them are included in `counter`.
struct Partial {
  disk::Fd file;
  std::atomic<std::uint64_t>& counter;
  distribution::Hasher hasher;
  std::uint64_t counted = 0;
};

// Subtracts `amount` from the counter, never below 0 (a compare-and-swap loop:
// other downloads change it at the same time).
void give_back(std::atomic<std::uint64_t>& counter, std::uint64_t amount) noexcept;

// The outcome of one attempt.
class Attempt : public Alternatives<Attempt> {
public:
  // The partial file holds the whole object, of the expected size and digest.
  struct Done {
    bool operator==(const Done&) const = default;
  };
  // A transient failure; the partial file keeps its valid content.
  struct Retry {
    bool operator==(const Retry&) const = default;
  };
  // Missing (with the status), Corrupt or Write.
  struct Failed {
    DownloadError error;
    bool operator==(const Failed&) const = default;
  };
  using Value = std::variant<Done, Retry, Failed>;
  enum class Kind : std::uint8_t { Done, Retry, Failed };
  static_assert(kinds_name_alternatives<Value, Tie<Kind::Done, Done>, Tie<Kind::Retry, Retry>, Tie<Kind::Failed, Failed>>);

  // A Retry (a default is needed to carry the outcome through a task).
  Attempt() : value_(Retry{}) {}
  template <alternative_of<Value> V>
  Attempt(V v) : value_(std::move(v)) {}

  // The error of a Failed outcome.
  const DownloadError& error() const { return as<Failed>().error; }

  bool operator==(const Attempt&) const = default;

private:
  friend Alternatives;
  Value value_;
};

// Whether a 206 reply's Content-Range is header text (tab, or bytes 32 to
// 126) and begins with "bytes N-", N being `offset` in decimal. The end and
// the total are not examined.
bool content_range_starts_at(std::optional<std::string_view> value, std::uint64_t offset);

// The pause after a transient failure of attempt number `attempt` (from 1):
// first_pause × 2^(attempt − 1).
std::chrono::milliseconds pause_after(unsigned attempt, std::chrono::milliseconds first_pause) noexcept;

// What the caller does with a verified partial file, run on the blocking pool
// in the same call that closed and verified it (a transfer puts it in place
// there, saving a trip to the pool per object). It must record its own
// outcome; it runs at most once, only for an attempt that is Done.
using OnVerified = std::function<void()>;

// Fetches the object into `part` (whose folder must exist) until it holds the
// verified object: nothing on success, else Missing, Corrupt (three damaged
// copies), Write, or Unreachable (a transient failure on the sixth attempt).
// `skip_sync` false: the finished file is synced before it is verified.
boost::asio::awaitable<std::expected<void, DownloadError>> fetch(std::string url, std::filesystem::path part,
                                                                 http::Http transport, distribution::Blob expected,
                                                                 std::atomic<std::uint64_t>& counter, bool skip_sync,
                                                                 FetchLimits limits = {}, OnVerified on_verified = {});

// One attempt: re-hash what `part` holds, ask for the rest, write and hash it,
// verify. Never gives Unreachable.
boost::asio::awaitable<Attempt> attempt(std::string url, std::filesystem::path part, http::Http transport,
                                        distribution::Blob expected, std::atomic<std::uint64_t>& counter, bool skip_sync,
                                        FetchLimits limits = {}, OnVerified on_verified = {});

// Empties the partial file, resets its hasher and takes its counted bytes
// back out of the counter. The truncation's error leaves everything as it was.
boost::asio::awaitable<std::expected<void, common::IoError>> restart(Partial& partial);

}  // namespace launcher_lib::update::fetch
