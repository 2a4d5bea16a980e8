// An in-process HTTP/1.1 test server (Boost.Beast) on 127.0.0.1, port 0,
// optionally behind TLS with a `TestCa`'s certificate. It runs on a thread of
// its own, so clients under test may use any executor.
//
// Replies are scripted per path by handlers (a router: exact path, query
// ignored, else the fallback, 404 by default). A handler writes raw bytes,
// so any status, header, body or fault can be played:
//
//   TestServer server;
//   server.route("/ok", handlers::reply(200, "hello"));
//   server.route("/slow", handlers::slow_head(5s, {200, {}, "late"}));
//   server.route("/cut", handlers::cut_body({200, {}, big}, 1000));
//   server.route("/blob", handlers::content(bytes));   // with Range support
//
// Every request is logged (method, target, headers, body, arrival time,
// connection) and the server keeps the largest number of requests it was
// answering at one time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace launcher_lib::testing {

class TestCa;

struct LoggedRequest {
  std::string method;
  std::string target;                                        // as sent: path and query
  std::string path;                                          // without the query
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::chrono::steady_clock::time_point arrival;
  std::uint64_t connection = 0;  // numbered from 1 in order of acceptance

  // The first header of that name (any case).
  std::optional<std::string> header(std::string_view name) const;
};

// One request being answered.
class Exchange {
public:
  virtual ~Exchange() = default;
  const LoggedRequest& request() const noexcept { return request_; }

  // Writes the bytes as they are; false when the connection failed.
  virtual boost::asio::awaitable<bool> write(std::string_view bytes) = 0;
  // Closes the connection at once with a TCP reset.
  virtual void reset() = 0;
  // Waits, on the server's thread.
  virtual boost::asio::awaitable<void> sleep(std::chrono::steady_clock::duration duration) = 0;
  // Never returns while the server runs.
  boost::asio::awaitable<void> stall();
  // Close the connection after this exchange instead of keeping it alive.
  void close_after() noexcept { keep_alive_ = false; }
  bool keep_alive() const noexcept { return keep_alive_; }

protected:
  explicit Exchange(LoggedRequest request, bool keep_alive) : request_(std::move(request)), keep_alive_(keep_alive) {}

private:
  LoggedRequest request_;
  bool keep_alive_;
};

using Handler = std::function<boost::asio::awaitable<void>(Exchange&)>;

struct Reply {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// "HTTP/1.1 <status> <phrase>\r\n" + headers + "content-length" (unless the
// headers have one, or `content_length` is negative) + "\r\n".
std::string head_text(unsigned status, const std::vector<std::pair<std::string, std::string>>& headers, long long content_length);
// Writes the whole reply with its Content-Length.
boost::asio::awaitable<bool> respond(Exchange& exchange, const Reply& reply);

namespace handlers {
Handler reply(Reply reply);
Handler reply(unsigned status, std::string body);
// Waits, then replies.
Handler slow_head(std::chrono::steady_clock::duration delay, Reply reply);
// Accepts the request and never answers.
Handler no_reply();
// The head (with the full Content-Length) and the first `sent` bytes of the
// body, then nothing more while the server runs.
Handler stall_body(Reply reply, std::size_t sent);
// The head (with the full Content-Length) and the first `sent` bytes of the
// body, then the connection is closed.
Handler cut_body(Reply reply, std::size_t sent);
// The body with a declared Content-Length of `declared`, then close.
Handler wrong_length(Reply reply, std::uint64_t declared);
// The head, then the connection is reset after `sent` body bytes.
Handler reset_after(Reply reply, std::size_t sent);
// Resets the connection as soon as the request is read.
Handler reset();
// Serves the bytes with 200, or 206 and Content-Range for a single
// "bytes=a-b" / "bytes=a-" / "bytes=-n" range, 416 when it cannot be met;
// with a Content-Type when one is given.
Handler content(std::string bytes, std::string content_type = {});
}  // namespace handlers

class TestServer {
public:
  struct Options {
    // With TLS (HTTP/1.1 only, no ALPN) using the CA's server certificate.
    const TestCa* tls = nullptr;
    // The port on 127.0.0.1; 0 picks a free one. A port that is taken makes
    // the constructor throw boost::system::system_error (address in use).
    std::uint16_t port = 0;
  };

  TestServer();
  explicit TestServer(Options options);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  void route(std::string path, Handler handler);
  void fallback(Handler handler);

  std::uint16_t port() const noexcept;
  // "http://127.0.0.1:<port>" (or https) followed by the path.
  std::string url(std::string_view path) const;

  std::vector<LoggedRequest> requests() const;
  std::size_t request_count() const;
  std::size_t max_in_flight() const;
  std::size_t connections() const;
  void clear_log();

  struct State;  // the server's insides (test_server.cpp)

private:
  std::shared_ptr<State> state_;
};

}  // namespace launcher_lib::testing
