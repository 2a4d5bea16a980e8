/*
 * Runs an HTTP/1.1 server on a loopback port, over plain TCP or TLS, that serves files below a
 * root folder and plays programmed faults against chosen paths. An accept loop starts one `serve`
 * coroutine per connection; it reads requests in turn, logs each one and lets `answer` pick the
 * fault and write the reply. Scripts, lots, counters and the log sit in `Shared`, where the test's
 * calls and the server's threads meet under one mutex. The constructor fills `Shared` before it
 * starts the threads, and the destructor joins them before the members go.
 */
#include "testkit/distribution_server.hpp"

#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

namespace testkit {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
// With this token an await yields the error code as a value instead of throwing, so a dropped
// connection is an ordinary result that the coroutines test.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

// A stall lasts at most this long (the server's destruction ends it sooner).
constexpr std::chrono::hours kStallMax{1};

// The faults of one path: `next` is used up one request at a time, then `always` applies. With a
// Reset queued and a Status as `always`, the first request is reset and later ones get the status.
struct Script {
  std::deque<Fault> next;
  std::optional<Fault> always;
};

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "bytes=a-b" or "bytes=a-": the first and last byte asked (last absent: to the end).
struct Range {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
};

// Digits only, 19 at most: the largest such number, 9999999999999999999, is below 2^64, so the
// loop cannot overflow, nor can the `+ 1` that `answer` adds to the last byte.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// "bytes=5-9" gives 5 and 9, "bytes=5-" gives 5 and no last. A suffix ("bytes=-5"), a list
// ("bytes=0-1,4-5") or a reversed range gives nothing, and `answer` then treats the request as
// having no range.
std::optional<Range> parse_range(std::string_view value) {
  if (!value.starts_with("bytes=")) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = parse_number(value.substr(0, dash));
  if (!first) return std::nullopt;
  Range r{*first, std::nullopt};
  const auto rest = value.substr(dash + 1);
  if (!rest.empty()) {
    r.last = parse_number(rest);
    if (!r.last || *r.last < r.first) return std::nullopt;
  }
  return r;
}

// `length` is given apart from the body, so a caller can announce more bytes than it goes on to
// send; the cut and stall faults rely on this.
std::string head(unsigned status, std::size_t length, const std::vector<std::pair<std::string, std::string>>& extra,
                 bool keep_alive) {
  std::string out =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n";
  for (const auto& [name, value] : extra) out += name + ": " + value + "\r\n";
  out += "content-length: " + std::to_string(length) + "\r\n";
  out += keep_alive ? "connection: keep-alive\r\n" : "connection: close\r\n";
  out += "\r\n";
  return out;
}

std::string text_reply(unsigned status, std::string_view body, bool keep_alive) {
  std::vector<std::pair<std::string, std::string>> headers;
  headers.emplace_back("content-type", "text/plain");
  return head(status, body.size(), headers, keep_alive) + std::string(body);
}

// What the server's threads and the test share, under `mutex`.
struct Shared {
  // Set before the threads start and only read afterwards, which is why `answer` uses it without
  // the lock.
  fs::path root;
  mutable std::mutex mutex;
  std::map<std::string, Script, std::less<>> scripts;
  // The transparent comparator lets `kind_of` look up a string_view without building a string.
  std::set<std::string, std::less<>> lots;
  std::vector<ServedRequest> log;
  // Requests read but not yet fully answered; `peak` keeps the highest value each count has
  // reached.
  std::map<RequestKind, std::size_t> in_flight;
  std::map<RequestKind, std::size_t> peak;
  std::chrono::milliseconds delay{0};
  std::uint64_t connections = 0;
  std::uint64_t generation = 0;  // of the log, raised when it is cleared

  // Uses up one queued fault per call, so it must be called just once per request. A path without
  // a script is served normally.
  Fault take_fault(const std::string& path) {
    std::lock_guard lock(mutex);
    auto it = scripts.find(path);
    if (it == scripts.end()) return Fault::serve();
    if (!it->second.next.empty()) {
      Fault f = std::move(it->second.next.front());
      it->second.next.pop_front();
      return f;
    }
    return it->second.always.value_or(Fault::serve());
  }

  // Only the last segment is compared with the lots: "/objets/ab/abcd" looks up "abcd". It takes
  // the mutex itself, so the caller must not hold it.
  RequestKind kind_of(std::string_view path) const {
    if (!path.starts_with("/objets/")) return RequestKind::Other;
    const auto slash = path.rfind('/');
    std::lock_guard lock(mutex);
    return lots.contains(path.substr(slash + 1)) ? RequestKind::Lot : RequestKind::Object;
  }
};

// Writes all of the bytes; false when the connection failed.
template <class Stream>
asio::awaitable<bool> send(Stream& stream, std::string_view bytes) {
  // The buffer only points at the caller's bytes, which must live until the await ends.
  // Temporaries passed in the awaited expression do, since they last to its end.
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), use_tuple);
  (void)n;
  co_return !ec;
}

// The TCP socket under a plain or TLS stream.
template <class Stream>
tcp::socket& socket_of(Stream& stream) {
  if constexpr (std::is_same_v<Stream, tcp::socket>) {
    return stream;
  } else {
    return stream.next_layer();
  }
}

template <class Stream>
void close_now(Stream& stream) {
  boost::system::error_code ignored;
  tcp::socket& socket = socket_of(stream);
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// A linger time of zero makes close drop unsent data and send a TCP reset, so the client sees an
// error and not an orderly end. The option has to be set before the close.
template <class Stream>
void reset_now(Stream& stream) {
  boost::system::error_code ignored;
  tcp::socket& socket = socket_of(stream);
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

// Answers one request; false when the connection must not be used again.
// `noted` puts the entry into the log once its status is known, before the
// reply goes out: a client that has read the reply finds it logged.
template <class Stream>
asio::awaitable<bool> answer(const std::shared_ptr<Shared>& shared, Stream& stream,
                             const http::request<http::string_body>& request, ServedRequest& entry,
                             const std::function<void()>& noted) {
  // Taken before any wait, so requests that overlap on one path get their faults in the order they
  // reach this point, not the order in which their timers end.
  const Fault fault = shared->take_fault(entry.path);
  entry.fault = fault.kind;
  const bool keep_alive = request.keep_alive();

  std::chrono::milliseconds delay;
  {
    // The delay is copied out because the mutex must not stay held across an await: the coroutine
    // may resume on another thread, and other requests would block meanwhile.
    std::lock_guard lock(shared->mutex);
    delay = shared->delay;
  }
  // The two waits add up: a server delay of 50 ms and a fault's wait of 200 ms hold the reply for
  // 250 ms.
  delay += fault.wait;
  if (delay.count() > 0) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(use_tuple);
  }

  // Nothing is sent and `noted` is not called; `serve` records the fault in the log after the
  // return.
  if (fault.kind == Fault::Kind::Reset) {
    reset_now(stream);
    co_return false;
  }
  // Decided before the file is looked up, so a status can be played for a path that does not
  // exist.
  if (fault.kind == Fault::Kind::Status) {
    entry.status = fault.status;
    noted();
    co_return co_await send(stream, text_reply(fault.status, "faute programmée\n", keep_alive)) && keep_alive;
  }

  // Only plain relative paths below the root are served.
  std::optional<std::string> content;
  // Dropping the leading "/" matters: appending an absolute path to the root would replace the
  // root. Normalizing turns "/a/../b" into "b", while "/../b" still begins with ".." and is
  // refused below.
  const fs::path relative = fs::path(entry.path).relative_path().lexically_normal();
  if (!relative.empty() && *relative.begin() != ".." && entry.path.find('\\') == std::string::npos) {
    content = read_whole(shared->root / relative);
  }
  if (!content || request.method() != http::verb::get) {
    entry.status = 404;
    noted();
    co_return co_await send(stream, text_reply(404, "absent\n", keep_alive)) && keep_alive;
  }

  const std::uint64_t size = content->size();
  std::uint64_t start = 0;
  std::uint64_t end = size;  // exclusive
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  headers.emplace_back("content-type", "application/octet-stream");
  headers.emplace_back("accept-ranges", "bytes");
  const auto asked = request.find(http::field::range) != request.end() ? parse_range(request[http::field::range]) : std::nullopt;
  // These three faults answer 206 even when the client asked for no range.
  const bool partial_fault = fault.kind == Fault::Kind::WrongStart || fault.kind == Fault::Kind::NoContentRange ||
                             fault.kind == Fault::Kind::BadContentRange;
  if (asked && fault.kind != Fault::Kind::IgnoreRange && asked->first >= size) {
    entry.status = 416;
    noted();
    headers.emplace_back("content-range", "bytes */" + std::to_string(size));
    co_return co_await send(stream, head(416, 0, headers, keep_alive)) && keep_alive;
  }
  if ((asked && fault.kind != Fault::Kind::IgnoreRange) || partial_fault) {
    // A 206, asked for or played by a fault.
    if (asked) {
      start = asked->first;
      // The last byte asked is inclusive and `end` is exclusive: on 100 bytes, "5-9" gives 10 and
      // "5-500" is cut to 100.
      end = asked->last ? std::min<std::uint64_t>(*asked->last + 1, size) : size;
    }
    status = 206;
    // The header and the body both use the shifted start: for "5-9" of 100 bytes and an offset of
    // 7, the client gets "bytes 7-9/100" and three bytes.
    if (fault.kind == Fault::Kind::WrongStart) start = std::min(fault.offset, size);
    if (fault.kind == Fault::Kind::BadContentRange) {
      headers.emplace_back("content-range", fault.text);
    } else if (fault.kind != Fault::Kind::NoContentRange) {
      headers.emplace_back("content-range", "bytes " + std::to_string(start) + "-" + std::to_string(end == 0 ? 0 : end - 1) +
                                                "/" + std::to_string(size));
    }
  }
  // A shifted start can lie past the asked end; without this line the unsigned `end - start` would
  // wrap to a huge length.
  if (end < start) end = start;
  std::string body = content->substr(start, end - start);
  // The offset counts from the start of the file, so the byte is changed only when the reply
  // covers it: offset 10 in a reply starting at 8 inverts body[2]. The length stays right, so only
  // a check of the content can notice.
  if (fault.kind == Fault::Kind::Flip && fault.offset >= start && fault.offset < end) {
    body[fault.offset - start] = static_cast<char>(~static_cast<unsigned char>(body[fault.offset - start]));
  }
  entry.status = status;
  noted();

  // The head announces the whole body, but at most `fault.bytes` of it follow: with a body of 100
  // and 30 bytes, the client still waits for 70. A cut then closes at once, while a stall first
  // keeps the connection open and silent.
  if (fault.kind == Fault::Kind::CutAfter || fault.kind == Fault::Kind::Stall) {
    const std::size_t sent = static_cast<std::size_t>(std::min<std::uint64_t>(fault.bytes, body.size()));
    if (!co_await send(stream, head(status, body.size(), headers, true) + body.substr(0, sent))) co_return false;
    if (fault.kind == Fault::Kind::Stall) {
      asio::steady_timer timer(co_await asio::this_coro::executor, kStallMax);
      co_await timer.async_wait(use_tuple);
    }
    close_now(stream);
    co_return false;
  }
  const std::string head_text = head(status, body.size(), headers, keep_alive);
  if (!co_await send(stream, head_text)) co_return false;
  co_return co_await send(stream, body) && keep_alive;
}

// The parameters are taken by value because the coroutine is detached: its frame must own the
// stream and a share of `Shared` for as long as the connection lasts.
template <class Stream>
asio::awaitable<void> serve(std::shared_ptr<Shared> shared, Stream stream, std::uint64_t connection) {
  if constexpr (!std::is_same_v<Stream, tcp::socket>) {
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);
    if (ec) co_return;
  }
  // Kept across requests, because a read may also take in the first bytes of the next request.
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    auto [ec, n] = co_await http::async_read(stream, buffer, request, use_tuple);
    (void)n;
    if (ec) break;
    ServedRequest entry;
    entry.method = std::string(request.method_string());
    entry.target = std::string(request.target());
    entry.path = entry.target.substr(0, entry.target.find('?'));
    if (request.find(http::field::range) != request.end()) entry.range = std::string(request[http::field::range]);
    entry.version = request.version();
    entry.kind = shared->kind_of(entry.path);
    entry.connection = connection;
    std::size_t index;
    std::uint64_t generation;
    {
      std::lock_guard lock(shared->mutex);
      auto& now = shared->in_flight[entry.kind];
      ++now;
      shared->peak[entry.kind] = std::max(shared->peak[entry.kind], now);
      // The index and the generation are taken under the same lock as the push. `clear_log` raises
      // the generation, so a late update is dropped instead of landing on another request's entry
      // or past the end.
      index = shared->log.size();
      generation = shared->generation;
      shared->log.push_back(entry);
    }
    const std::function<void()> noted = [&] {
      std::lock_guard lock(shared->mutex);
      if (generation == shared->generation) shared->log[index] = entry;
    };
    const bool again = co_await answer(shared, stream, request, entry, noted);
    {
      std::lock_guard lock(shared->mutex);
      --shared->in_flight[entry.kind];
      // This second write covers the paths that skip `noted`. The move must come after the counter
      // above has used `entry.kind`.
      if (generation == shared->generation) shared->log[index] = std::move(entry);
    }
    if (!again) break;
  }
  close_now(stream);
}

}  // namespace

struct DistributionServer::Impl {
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  // Declared before the io_context: streams still pending at its
  // destruction use it.
  std::optional<asio::ssl::context> tls;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::vector<std::thread> threads;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) {
        // An aborted accept or a closed acceptor ends the loop; another error concerns one attempt
        // only, and the loop goes on.
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        continue;
      }
      // The head and the body go out as separate writes, and with this option the second does not
      // wait for the first to be acknowledged. Passing `ec` keeps a failure from throwing out of
      // the loop.
      socket.set_option(tcp::no_delay(true), ec);
      std::uint64_t number;
      {
        std::lock_guard lock(shared->mutex);
        number = ++shared->connections;
      }
      // Several threads run the io_context; the strand keeps the steps of one connection from
      // running at the same time, which a TLS stream requires.
      const auto executor = asio::make_strand(io);
      if (tls) {
        asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
        asio::co_spawn(executor, serve(shared, std::move(stream), number), asio::detached);
      } else {
        asio::co_spawn(executor, serve(shared, std::move(socket), number), asio::detached);
      }
    }
  }
};

DistributionServer::DistributionServer(fs::path root) : DistributionServer(std::move(root), Options{}) {}

DistributionServer::DistributionServer(fs::path root, Options options) : impl_(std::make_unique<Impl>()) {
  impl_->shared->root = std::move(root);
  impl_->shared->delay = options.delay;
  // TLS needs both the certificate and the key; with either one empty the server speaks plain HTTP
  // and `base_url` says so.
  if (!options.cert_pem.empty() && !options.key_pem.empty()) {
    auto& ctx = impl_->tls.emplace(asio::ssl::context::tls_server);
    ::SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_3_VERSION);
    ctx.use_certificate_chain(asio::buffer(options.cert_pem));
    ctx.use_private_key(asio::buffer(options.key_pem), asio::ssl::context::pem);
  }

  // The lots of the release's lot index.
  if (const auto release = read_whole(impl_->shared->root / "version.json")) {
    // Parsing without exceptions gives a discarded value on bad JSON, which is not an object. The
    // lots then stay empty, and requests below "/objets/" count as Object until `mark_lot` is
    // called.
    const auto doc = nlohmann::json::parse(*release, nullptr, false);
    if (doc.is_object() && doc.contains("pack") && doc["pack"].contains("lots")) {
      const auto digest = doc["pack"]["lots"].value("sha256", std::string());
      const auto path = impl_->shared->root / "objets" / digest.substr(0, 2) / digest;
      if (const auto text = read_whole(path)) {
        const auto index = nlohmann::json::parse(*text, nullptr, false);
        if (index.is_object() && index.contains("lots") && index["lots"].is_array()) {
          for (const auto& lot : index["lots"]) {
            if (lot.is_object()) impl_->shared->lots.insert(lot.value("sha256", std::string()));
          }
        }
      }
    }
  }

  // Port 0 lets the system choose a free port, read back once bound, so several servers can run
  // side by side.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(asio::socket_base::max_listen_connections);
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Spawned before the threads start, since `run` returns at once when the io_context has no work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  const std::size_t count = std::max<std::size_t>(1, options.threads);
  for (std::size_t i = 0; i < count; ++i) {
    impl_->threads.emplace_back([io = &impl_->io] { io->run(); });
  }
}

// Stopping makes each `run` return without waiting for pending timers or reads, so a stall does
// not delay the joins. The threads must be joined here, as destroying a joinable thread ends the
// program.
DistributionServer::~DistributionServer() {
  impl_->io.stop();
  for (auto& t : impl_->threads) t.join();
}

std::uint16_t DistributionServer::port() const noexcept { return impl_->port; }

std::string DistributionServer::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::string DistributionServer::object_target(std::string_view digest) {
  return "/objets/" + std::string(digest.substr(0, 2)) + "/" + std::string(digest);
}

void DistributionServer::mark_lot(std::string_view digest) {
  std::lock_guard lock(impl_->shared->mutex);
  impl_->shared->lots.insert(std::string(digest));
}

// Appends to what is already queued and leaves the `always` fault of the path as it is. The path
// is matched without the query string.
void DistributionServer::script(const std::string& path, std::vector<Fault> faults) {
  std::lock_guard lock(impl_->shared->mutex);
  auto& s = impl_->shared->scripts[path];
  for (auto& f : faults) s.next.push_back(std::move(f));
}

void DistributionServer::always(const std::string& path, Fault fault) {
  std::lock_guard lock(impl_->shared->mutex);
  impl_->shared->scripts[path].always = std::move(fault);
}

// A request that has already taken its fault still plays it.
void DistributionServer::clear_scripts() {
  std::lock_guard lock(impl_->shared->mutex);
  impl_->shared->scripts.clear();
}

void DistributionServer::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->shared->mutex);
  impl_->shared->delay = delay;
}

// A copy in the order the requests were read; an entry whose reply is not yet decided does not
// hold its final status.
std::vector<ServedRequest> DistributionServer::requests() const {
  std::lock_guard lock(impl_->shared->mutex);
  return impl_->shared->log;
}

std::vector<ServedRequest> DistributionServer::requests_for(std::string_view path) const {
  std::lock_guard lock(impl_->shared->mutex);
  std::vector<ServedRequest> out;
  for (const auto& r : impl_->shared->log) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

std::size_t DistributionServer::request_count() const {
  std::lock_guard lock(impl_->shared->mutex);
  return impl_->shared->log.size();
}

std::size_t DistributionServer::max_in_flight(RequestKind kind) const {
  std::lock_guard lock(impl_->shared->mutex);
  const auto it = impl_->shared->peak.find(kind);
  return it == impl_->shared->peak.end() ? 0 : it->second;
}

// Counts from the start of the server, including connections whose TLS handshake fails;
// `clear_log` does not reset it.
std::size_t DistributionServer::connections() const {
  std::lock_guard lock(impl_->shared->mutex);
  return impl_->shared->connections;
}

// The in-flight counts are kept, because requests under way will still decrement them. The peak
// starts again from the next request read.
void DistributionServer::clear_log() {
  std::lock_guard lock(impl_->shared->mutex);
  impl_->shared->log.clear();
  impl_->shared->peak.clear();
  ++impl_->shared->generation;
}

}  // namespace testkit
