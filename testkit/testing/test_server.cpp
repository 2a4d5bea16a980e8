#include "testing/test_server.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include "testing/test_ca.hpp"

namespace launcher_lib::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using asio::awaitable;

namespace {

// Makes asynchronous calls hand back their error code as a value in a tuple instead of throwing,
// so a dropped connection is an ordinary result.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
  // char can hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Lowers only the wanted name, since serve() stores header names already in lower case. When a
// header is repeated, the first one is given.
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers)
    if (key == wanted) return value;
  return std::nullopt;
}

// Never returns. The coroutine goes when the io_context is destroyed, and until then its request
// stays counted as in flight.
awaitable<void> Exchange::stall() {
  for (;;) co_await sleep(std::chrono::hours(24));
}

// Builds the status line and headers up to the blank line. A Content-Length among the headers, in
// any letter case, wins over content_length; a negative content_length adds none. For example, 404
// with no headers and length 9 gives "HTTP/1.1 404 Not Found" and "Content-Length: 9".
std::string head_text(unsigned status, const std::vector<std::pair<std::string, std::string>>& headers,
                      long long content_length) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " ";
  text += std::string(beast::http::obsolete_reason(static_cast<beast::http::status>(status)));
  text += "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : headers) {
    if (lower(name) == "content-length") has_length = true;
    text += name + ": " + value + "\r\n";
  }
  if (!has_length && content_length >= 0) text += "Content-Length: " + std::to_string(content_length) + "\r\n";
  text += "\r\n";
  return text;
}

awaitable<bool> respond(Exchange& exchange, const Reply& reply) {
  // Head and body go out in one write; the string lives in the coroutine's frame, so it outlasts
  // the write that refers to it.
  std::string bytes = head_text(reply.status, reply.headers, static_cast<long long>(reply.body.size()));
  bytes += reply.body;
  co_return co_await exchange.write(bytes);
}

namespace handlers {

Handler reply(Reply r) {
  return [r = std::move(r)](Exchange& exchange) -> awaitable<void> { co_await respond(exchange, r); };
}

Handler reply(unsigned status, std::string body) { return reply(Reply{status, {}, std::move(body)}); }

Handler slow_head(std::chrono::steady_clock::duration delay, Reply r) {
  return [delay, r = std::move(r)](Exchange& exchange) -> awaitable<void> {
    co_await exchange.sleep(delay);
    co_await respond(exchange, r);
  };
}

Handler no_reply() {
  return [](Exchange& exchange) -> awaitable<void> { co_await exchange.stall(); };
}

namespace {
// A head announcing `declared` bytes, followed by at most `sent` bytes of the body. With body
// "hello", sent 3 and declared 5, the client is promised 5 bytes and gets "hel"; a sent of 99 is
// cut to 5.
std::string partial(const Reply& r, std::size_t sent, long long declared) {
  std::string bytes = head_text(r.status, r.headers, declared);
  bytes.append(r.body, 0, std::min(sent, r.body.size()));
  return bytes;
}
}  // namespace

Handler stall_body(Reply r, std::size_t sent) {
  return [r = std::move(r), sent](Exchange& exchange) -> awaitable<void> {
    const std::string bytes = partial(r, sent, static_cast<long long>(r.body.size()));
    // Stalls only if the bytes went out; after a failed write it returns, so serve() can finish
    // with the connection.
    if (co_await exchange.write(bytes)) co_await exchange.stall();
  };
}

Handler cut_body(Reply r, std::size_t sent) {
  return [r = std::move(r), sent](Exchange& exchange) -> awaitable<void> {
    const std::string bytes = partial(r, sent, static_cast<long long>(r.body.size()));
    co_await exchange.write(bytes);
    // Closing is what shows the client that the body is short; on an open connection it would just
    // wait for the rest.
    exchange.close_after();
  };
}

Handler wrong_length(Reply r, std::uint64_t declared) {
  return [r = std::move(r), declared](Exchange& exchange) -> awaitable<void> {
    const std::string bytes = partial(r, r.body.size(), static_cast<long long>(declared));
    co_await exchange.write(bytes);
    exchange.close_after();
  };
}

Handler reset_after(Reply r, std::size_t sent) {
  return [r = std::move(r), sent](Exchange& exchange) -> awaitable<void> {
    const std::string bytes = partial(r, sent, static_cast<long long>(r.body.size()));
    co_await exchange.write(bytes);
    // Lets the bytes leave before the reset throws away what is unsent.
    co_await exchange.sleep(std::chrono::milliseconds(50));
    exchange.reset();
  };
}

Handler reset() {
  return [](Exchange& exchange) -> awaitable<void> {
    exchange.reset();
    // With no co_await in the body, this is what makes the lambda a coroutine.
    co_return;
  };
}

namespace {

// A single range of "bytes=a-b", "bytes=a-" or "bytes=-n"; nullopt when the
// header is not such a range (the whole content is then served).
struct Range {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  bool satisfiable = true;
};

// Accepts plain decimal digits that fill the whole text. Empty text, a sign, a space, trailing
// characters or a value beyond 64 bits give nullopt.
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// With size 10: "bytes=2-5" gives 2 to 5, "bytes=8-20" is clipped to 8 to 9, "bytes=-3" gives 7 to
// 9, and "bytes=10-" is unsatisfiable. A list of ranges or a backward one such as "bytes=5-2"
// gives nullopt.
std::optional<Range> parse_range(std::string_view header, std::uint64_t size) {
  if (!header.starts_with("bytes=")) return std::nullopt;
  header.remove_prefix(6);
  if (header.find(',') != std::string_view::npos) return std::nullopt;
  const auto dash = header.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view left = header.substr(0, dash), right = header.substr(dash + 1);
  Range range;
  if (left.empty()) {
    auto suffix = number(right);
    if (!suffix) return std::nullopt;
    if (*suffix == 0 || size == 0) return Range{0, 0, false};
    // A suffix longer than the content means all of it; without the min the unsigned subtraction
    // would wrap.
    range.first = size - std::min(*suffix, size);
    range.last = size - 1;
    return range;
  }
  auto first = number(left);
  if (!first) return std::nullopt;
  // The test for zero keeps size - 1 from wrapping. Empty content is then refused below, as first
  // is always at least size.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!right.empty()) {
    auto end = number(right);
    if (!end || *end < *first) return std::nullopt;
    last = std::min(*end, last);
  }
  if (*first >= size) return Range{0, 0, false};
  range.first = *first;
  range.last = last;
  return range;
}

}  // namespace

// Serves bytes with support for a single range: 200 with everything when there is no usable range,
// 416 when it lies outside the content, else 206. For "bytes=2-5" of 10 bytes, Content-Range is
// "bytes 2-5/10" and the body has 5 - 2 + 1 = 4 bytes.
Handler content(std::string bytes, std::string content_type) {
  return [bytes = std::move(bytes), content_type = std::move(content_type)](Exchange& exchange) -> awaitable<void> {
    const auto size = static_cast<std::uint64_t>(bytes.size());
    const auto header = exchange.request().header("range");
    const auto range = header ? parse_range(*header, size) : std::nullopt;
    Reply answer;
    if (!content_type.empty()) answer.headers.emplace_back("Content-Type", content_type);
    if (!range) {
      answer.headers.emplace_back("Accept-Ranges", "bytes");
      answer.body = bytes;
    } else if (!range->satisfiable) {
      answer.status = 416;
      answer.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    } else {
      answer.status = 206;
      answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) +
                                                       "/" + std::to_string(size));
      answer.body =
          bytes.substr(static_cast<std::size_t>(range->first), static_cast<std::size_t>(range->last - range->first + 1));
    }
    co_await respond(exchange, answer);
  };
}

}  // namespace handlers

// ---------------------------------------------------------------- the server

struct TestServer::State {
  // Declared before the io_context: the TLS streams in pending sessions are
  // destroyed with it and need the context until then.
  std::optional<asio::ssl::context> tls;
  // Guards routes, fallback, log and the two in-flight counts, which both threads use. tls and
  // port need no lock because they are set before the thread starts; connections is atomic
  // instead.
  mutable std::mutex mutex;
  // std::less<> lets handler_for look up a string_view without building a string.
  std::map<std::string, Handler, std::less<>> routes;
  Handler fallback = handlers::reply(404, "not found");
  std::vector<LoggedRequest> log;
  std::size_t in_flight = 0;
  std::size_t max_in_flight = 0;
  std::atomic<std::size_t> connections{0};

  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;

  // Returns a copy, so the lock is not held while the handler runs and route() may replace the
  // entry meanwhile.
  Handler handler_for(std::string_view path) {
    std::lock_guard lock(mutex);
    auto it = routes.find(path);
    return it != routes.end() ? it->second : fallback;
  }

  // Logs the request before its handler runs, so one that never gets a reply still shows in the
  // log. Must be paired with leave().
  void enter(const LoggedRequest& request) {
    std::lock_guard lock(mutex);
    log.push_back(request);
    ++in_flight;
    max_in_flight = std::max(max_in_flight, in_flight);
  }

  void leave() {
    std::lock_guard lock(mutex);
    --in_flight;
  }
};

namespace {

// One implementation for plain and TLS streams: bytes go through the stream itself, while reset()
// reaches for the TCP socket beneath it. It refers to the stream, which must outlive it.
template <class Stream>
class StreamExchange final : public Exchange {
public:
  StreamExchange(Stream& stream, LoggedRequest request, bool keep) : Exchange(std::move(request), keep), stream_(stream) {}

  awaitable<bool> write(std::string_view bytes) override {
    if (reset_) co_return false;
    auto [ec, written] = co_await asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()), kTuple);
    (void)written;
    co_return !ec;
  }

  void reset() override {
    reset_ = true;
    close_after();
    auto& socket = beast::get_lowest_layer(stream_);
    boost::system::error_code ec;
    // Lingering for zero seconds makes close() discard unsent data and send a TCP reset instead of
    // a normal end.
    socket.set_option(asio::socket_base::linger(true, 0), ec);
    socket.close(ec);
  }

  awaitable<void> sleep(std::chrono::steady_clock::duration duration) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(kTuple);
  }

  bool was_reset() const noexcept { return reset_; }

private:
  Stream& stream_;
  bool reset_ = false;
};

// Handles a connection's requests one after another until a read fails, the client or handler ends
// keep-alive, or the handler resets. state is a raw pointer and outlives the coroutine, which is
// destroyed with state's io_context at the latest.
template <class Stream>
awaitable<void> serve(TestServer::State* state, Stream& stream, std::uint64_t connection) {
  // Kept across requests: a read may take in the start of the next request, which the next pass
  // then needs.
  beast::flat_buffer buffer;
  for (;;) {
    beast::http::request_parser<beast::http::string_body> parser;
    // 64 MiB. A larger body makes the read fail, so the connection closes without the request
    // being logged.
    parser.body_limit(64u * 1024u * 1024u);
    auto [ec, read] = co_await beast::http::async_read(stream, buffer, parser, kTuple);
    (void)read;
    if (ec) break;
    const auto& message = parser.get();
    LoggedRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    // Routes match without the query: "/a?x=1" has path "/a". With no '?', find gives npos and
    // substr keeps the whole target.
    request.path = request.target.substr(0, request.target.find('?'));
    for (const auto& field : message) request.headers.emplace_back(lower(field.name_string()), std::string(field.value()));
    request.body = message.body();
    request.arrival = std::chrono::steady_clock::now();
    request.connection = connection;
    state->enter(request);
    // This local copy must live until the handler ends, because a lambda coroutine reads its
    // captures from the closure object, not from its own frame.
    Handler handler = state->handler_for(request.path);
    StreamExchange<Stream> exchange(stream, std::move(request), message.keep_alive());
    try {
      // An exception from a handler ends just this connection; catching it here also makes sure
      // leave() balances enter().
      co_await handler(exchange);
    } catch (...) { exchange.close_after(); }
    state->leave();
    if (exchange.was_reset() || !exchange.keep_alive()) break;
  }
  // With TLS too, the connection is ended at the TCP socket. After a reset the socket is already
  // closed, and ec absorbs the error from shutdown.
  auto& socket = beast::get_lowest_layer(stream);
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
}

awaitable<void> serve_plain(TestServer::State* state, tcp::socket socket, std::uint64_t connection) {
  co_await serve(state, socket, connection);
}

awaitable<void> serve_tls(TestServer::State* state, tcp::socket socket, std::uint64_t connection) {
  asio::ssl::stream<tcp::socket> stream(std::move(socket), *state->tls);
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
  // A client that refuses the certificate ends here: it counts as a connection but leaves no
  // request in the log.
  if (ec) co_return;
  co_await serve(state, stream, connection);
}

awaitable<void> accept_loop(TestServer::State* state) {
  for (;;) {
    auto [ec, socket] = co_await state->acceptor.async_accept(kTuple);
    if (ec) {
      // An aborted accept or a closed acceptor ends the loop; after other errors it goes on
      // accepting.
      if (ec == asio::error::operation_aborted || !state->acceptor.is_open()) co_return;
      continue;
    }
    // Serials start at 1 and are given on accept, so requests logged with the same number shared a
    // connection.
    const std::uint64_t connection = ++state->connections;
    if (state->tls)
      asio::co_spawn(state->io, serve_tls(state, std::move(socket), connection), asio::detached);
    else
      asio::co_spawn(state->io, serve_plain(state, std::move(socket), connection), asio::detached);
  }
}

}  // namespace

TestServer::TestServer() : TestServer(Options{}) {}

TestServer::TestServer(Options options) : state_(std::make_shared<State>()) {
  if (options.tls) {
    state_->tls.emplace(asio::ssl::context::tls_server);
    state_->tls->use_certificate_chain_file(options.tls->cert_file().string());
    state_->tls->use_private_key_file(options.tls->key_file().string(), asio::ssl::context::pem);
  }
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options.port);
  state_->acceptor.open(endpoint.protocol());
  // The connections this server closed last time keep its port for a
  // minute (TIME_WAIT): a server started again on it right away still binds.
  // A port another program listens on stays refused.
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  // Read back from the socket because with port 0 the system picks a free one. Clients can connect
  // from here on, as the kernel queues them until the loop accepts.
  state_->port = state_->acceptor.local_endpoint().port();
  // Queued before the thread starts, as run() would return at once if it found no work.
  asio::co_spawn(state_->io, accept_loop(state_.get()), asio::detached);
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

// stop() makes run() return even with handlers stalled for ever. Joining comes before closing the
// acceptor, which must not be used from two threads at once. Sessions still suspended are
// destroyed with the io_context.
TestServer::~TestServer() {
  state_->io.stop();
  if (state_->thread.joinable()) state_->thread.join();
  boost::system::error_code ec;
  state_->acceptor.close(ec);
}

// Replaces a handler already set for the path. This takes effect from the next lookup; a request
// being answered keeps its own copy.
void TestServer::route(std::string path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->routes[std::move(path)] = std::move(handler);
}

void TestServer::fallback(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->fallback = std::move(handler);
}

std::uint16_t TestServer::port() const noexcept { return state_->port; }

std::string TestServer::url(std::string_view path) const {
  std::string text = state_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:";
  text += std::to_string(state_->port);
  text += path;
  return text;
}

std::vector<LoggedRequest> TestServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::size_t TestServer::request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->log.size();
}

std::size_t TestServer::max_in_flight() const {
  std::lock_guard lock(state_->mutex);
  return state_->max_in_flight;
}

std::size_t TestServer::connections() const { return state_->connections.load(); }

void TestServer::clear_log() {
  std::lock_guard lock(state_->mutex);
  state_->log.clear();
  // The peak restarts from the requests still running: with a peak of 5 and 2 unfinished it
  // becomes 2. The connection count is left as it is.
  state_->max_in_flight = state_->in_flight;
}

}  // namespace launcher_lib::testing
