// The HTTPS transport: the one way the launcher talks to its servers.
//
// `Http` is a cheap handle to a client (libcurl's multi interface driven by
// Boost.Asio): copies share the client, its connection pool and its TLS
// settings. Two families exist:
//
//   Http site = Http::shared_client(executor);   // HTTP/2 when the server offers it
//   Http lots = Http::bulk(executor);            // HTTP/1.1 only
//
// Every request carries the launcher's User-Agent; the reply head must come
// within `head_deadline`; a whole body is read within `body_deadline` and a
// byte limit given by the caller; a streamed body waits at most a deadline per
// chunk. Every failure is a `LauncherError`:
//
//   transport could not be set up        -> Settings (the TLS layer's text), nothing sent
//   request cannot be prepared           -> BadReply, nothing sent
//   client error before the head, or no
//   head within the deadline             -> Unreachable
//   body longer than the limit           -> BadReply
//   connection fails while reading body  -> BadReply
//   body (or a chunk) not in time        -> Unreachable
//
// All operations are Asio awaitables. They may be called from any executor;
// completions come back on the caller's executor. Cancelling an operation
// (per-operation cancellation, e.g. a time limit racing it) abandons the
// request and throws `operation_aborted` in the waiting coroutine, the way the
// runtime's own operations end. Dropping a `Response` abandons its transfer.
//
// The executor given to the client must outlive every copy of the `Http` and
// every `Response` it gave. (Implementation: client.hpp, a curl multi handle
// on a strand of that executor, or of the runtime's network thread when the
// executor is a runtime's.)
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "error/launcher_error.hpp"
#include "launcher/version.hpp"

namespace launcher_lib::http {

using error::LauncherError;
using error::Result;

// A byte buffer. A string: contiguous, no zero-fill when it grows, and viewed
// as text by the readers of JSON documents.
using Bytes = std::string;

inline constexpr std::string_view kUserAgent = "AvoraneLanceur/" AVORANE_LAUNCHER_VERSION;
// Connect, TLS handshake, sending the request and receiving the reply head.
inline constexpr std::chrono::milliseconds kHeadDeadline{20'000};
// Reading a whole body, from the start of `read_body`.
inline constexpr std::chrono::milliseconds kBodyDeadline{20'000};
// Waiting for the next chunk of a streamed body.
inline constexpr std::chrono::milliseconds kChunkDeadline{20'000};
// Idle connections are dropped from the pool after this long.
inline constexpr std::chrono::seconds kIdleConnectionMax{30};
// A streamed body stops being received (the transfer is paused) while this
// many bytes wait for the consumer.
inline constexpr std::size_t kStreamBuffer = 256 * 1024;

// TLS 1.3 suites and key exchange groups, in order of preference.
inline constexpr std::string_view kTls13Ciphers = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
inline constexpr std::string_view kGroups = "X25519:P-256:P-384";

// The public web roots built into the program (PEM), taken at build time from
// the build machine's CA list. The system's trust store is never read.
std::string_view public_roots() noexcept;

struct Settings {
  // Trusted roots, PEM. Empty means `public_roots()`.
  std::string roots_pem;
  std::chrono::milliseconds head_deadline = kHeadDeadline;
  std::chrono::milliseconds body_deadline = kBodyDeadline;
  std::chrono::seconds idle_max = kIdleConnectionMax;
  std::size_t stream_buffer = kStreamBuffer;
};

// The HTTP version a reply came with.
enum class Version { Http10, Http11, Http2, Http3, Unknown };

struct Header {
  std::string name;   // lower case
  std::string value;  // as received, surrounding white space removed
  bool operator==(const Header&) const = default;
};

// A request as the caller prepares it. A part that cannot be used (a header
// name that is not a token, a value holding CR, LF or NUL, a method that is
// not a token) marks the request as not prepared: `send` then gives BadReply
// and sends nothing. The address is checked by `send`.
class Request {
public:
  Request(std::string method, std::string url);
  Request(const Request&) = default;
  Request(Request&&) noexcept = default;
  Request& operator=(const Request&) = default;
  Request& operator=(Request&&) noexcept = default;
  // Header values (a bearer token among them) are wiped before release.
  ~Request();
  static Request get(std::string url) { return Request("GET", std::move(url)); }
  static Request post(std::string url) { return Request("POST", std::move(url)); }

  // Adds a header. A "user-agent" header is accepted but always replaced.
  Request& header(std::string_view name, std::string_view value) &;
  Request&& header(std::string_view name, std::string_view value) && { return std::move(header(name, value)); }
  // "authorization: Bearer <token>".
  Request& bearer(std::string_view token) &;
  Request&& bearer(std::string_view token) && { return std::move(bearer(token)); }

  const std::string& method() const noexcept { return method_; }
  const std::string& url() const noexcept { return url_; }
  const std::vector<Header>& headers() const noexcept { return headers_; }
  bool prepared() const noexcept { return prepared_; }

private:
  std::string method_;
  std::string url_;
  std::vector<Header> headers_;
  bool prepared_ = true;
};

namespace detail {
class Client;
class Transfer;
}  // namespace detail

// A reply head and a body still to be read. Move-only; dropping it abandons
// whatever of the body has not been read.
class Response {
public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  ~Response();

  std::uint16_t status() const noexcept { return status_; }
  Version version() const noexcept { return version_; }
  const std::vector<Header>& headers() const noexcept { return headers_; }
  // The first header of that name (any case), if any.
  std::optional<std::string_view> header(std::string_view name) const;

  // Streamed reading: waits at most `deadline` for the next bytes of the body
  // and gives them in `into` (its previous content is dropped and its storage
  // reused; it must live until the call ends). True: `into` holds at least
  // one byte. False: the body ended cleanly (`into` is empty). Errors:
  // BadReply when the connection failed (the bytes received before the
  // failure are given first), Unreachable when the deadline passed (the
  // transfer is then abandoned). The bytes come in large pieces: whatever
  // arrived since the last call. While `Settings::stream_buffer` bytes wait,
  // the transfer is paused (back-pressure), and resumed by the next call.
  boost::asio::awaitable<Result<bool>> next_chunk(Bytes& into, std::chrono::milliseconds deadline = kChunkDeadline);

private:
  friend class detail::Transfer;
  friend boost::asio::awaitable<Result<Bytes>> read_body(Response response, std::uint64_t limit);
  explicit Response(std::shared_ptr<detail::Transfer> transfer);

  std::shared_ptr<detail::Transfer> transfer_;
  std::uint16_t status_ = 0;
  Version version_ = Version::Unknown;
  std::vector<Header> headers_;
};

// Reads the whole body, at most `limit` bytes (a body of exactly `limit`
// bytes is accepted), within the client's body deadline.
boost::asio::awaitable<Result<Bytes>> read_body(Response response, std::uint64_t limit);

class Http {
public:
  // The shared transport (HTTP/2 when the server offers it, connections
  // multiplexed).
  // Never fails: a set-up failure is kept and given by every request.
  static Http shared_client(boost::asio::any_io_executor executor, Settings settings = {});
  // The bulk transport: HTTP/1.1 only, no ALPN.
  static Http bulk(boost::asio::any_io_executor executor, Settings settings = {});

  // The set-up failure, if any (a `Settings` error).
  const std::optional<LauncherError>& setup_error() const noexcept;

  // Sends the request with the body (none: empty) and waits for the reply head.
  boost::asio::awaitable<Result<Response>> send(Request request, std::optional<Bytes> body = std::nullopt) const;

  // GET of the address; the body (at most `limit` bytes) when the status is
  // exactly 200, else Refused "Le site a refusé la demande (404 Not Found)."
  // The body is read before the status is judged.
  boost::asio::awaitable<Result<Bytes>> get(std::string url, std::uint64_t limit) const;

  // Connections the client opened (not reuses), counted as transfers end.
  std::uint64_t connections_opened() const noexcept;

  // What every client of this process holds right now: its clients and their
  // transfers (each with its HTTP handle), for tests to see that nothing is
  // left behind.
  struct Held {
    std::size_t clients = 0;
    std::size_t transfers = 0;
    bool operator==(const Held&) const = default;
  };
  static Held held() noexcept;

private:
  Http(std::shared_ptr<detail::Client> client, std::optional<LauncherError> error);
  static Http make(boost::asio::any_io_executor executor, Settings settings, bool bulk);

  std::shared_ptr<detail::Client> client_;
  std::optional<LauncherError> error_;
};

// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view reason_phrase(std::uint16_t status) noexcept;
// "Le site a refusé la demande (404 Not Found)."
std::string refusal_text(std::uint16_t status);

}  // namespace launcher_lib::http
