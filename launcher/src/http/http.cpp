#include "http/http.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>
#include <utility>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/client.hpp"
#include "runtime/blocking.hpp"

namespace launcher_lib::http {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Overwrites a string's bytes, spare capacity included, before it is released.
void wipe_bytes(std::string& text) noexcept {
  if (text.capacity() > 0) explicit_bzero(text.data(), text.capacity());
  text.clear();
}


// ---------------------------------------------------------------- helpers

bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

// Visible ASCII, space, tab and bytes above 0x7f; no CR, LF, NUL or other
// control character.
bool is_header_value(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7f);
  });
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

std::uint64_t next_op() {
  static std::atomic<std::uint64_t> sequence{0};
  return sequence.fetch_add(1, std::memory_order_relaxed) + 1;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string openssl_error_text(const char* fallback) {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Checks with the TLS layer that the roots can be read and that it accepts
// the versions, suites and groups; its text when it does not.
std::optional<std::string> check_tls(std::string_view roots) {
  ERR_clear_error();
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  if (!context) return openssl_error_text("TLS context unavailable");
  if (SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION) != 1)
    return openssl_error_text("TLS 1.3 unsupported");
  if (SSL_CTX_set_ciphersuites(context.get(), std::string(kTls13Ciphers).c_str()) != 1)
    return openssl_error_text("cipher suites refused");
  if (SSL_CTX_set1_groups_list(context.get(), std::string(kGroups).c_str()) != 1)
    return openssl_error_text("key exchange groups refused");
  if (roots.size() > static_cast<std::size_t>(INT_MAX)) return std::string("trusted roots too large");

  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(roots.data(), static_cast<int>(roots.size())), &BIO_free);
  if (!bio) return openssl_error_text("trusted roots unreadable");
  X509_STORE* store = SSL_CTX_get_cert_store(context.get());
  std::size_t count = 0;
  for (;;) {
    X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!certificate) break;
    X509_STORE_add_cert(store, certificate);
    X509_free(certificate);
    ++count;
  }
  const unsigned long last = ERR_peek_last_error();
  // The end of the list reads as "no start line"; anything else is a fault.
  const bool clean_end = last == 0 || (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE);
  if (count == 0 || !clean_end) return openssl_error_text("no certificate found in the trusted roots");
  ERR_clear_error();
  return std::nullopt;
}

// Completes on the handler's own executor, always posted; its cancellation
// slot is cleared there, where cancellation is emitted.
template <class Signature, class Value>
void post_completion(detail::Pending<Signature> pending, error_code ec, Value value) {
  asio::any_io_executor executor = std::move(pending.executor);
  asio::post(executor, [handler = std::move(pending.handler), ec, value = std::move(value)]() mutable {
    asio::get_associated_cancellation_slot(handler).clear();
    std::move(handler)(ec, std::move(value));
  });
}

// Takes the caller's handler with the executor it must complete on (the
// transport's strand when it has none).
template <class Signature, class Handler>
detail::Pending<Signature> make_pending(Handler handler, const detail::Strand& fallback) {
  asio::any_io_executor executor = asio::get_associated_executor(handler, fallback);
  return detail::Pending<Signature>(asio::any_completion_handler<Signature>(std::move(handler)), std::move(executor));
}

// A cancellation of the caller's operation abandons the transfer (on the
// strand). Installed on the type-erased handler's own slot: wrapping a handler
// takes over the slot it came with.
template <class Handler>
void watch_cancellation(Handler& handler, const std::shared_ptr<detail::Transfer>& transfer, std::uint64_t op) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  if (!slot.is_connected()) return;
  slot.assign([weak = std::weak_ptr<detail::Transfer>(transfer), strand = transfer->client()->strand(), op](asio::cancellation_type) {
    asio::post(strand, [weak, op] {
      if (auto t = weak.lock()) t->cancel(op);
    });
  });
}

// ------------------------------------------------------------- operations

asio::awaitable<Result<Response>> do_send(std::shared_ptr<detail::Client> client, std::optional<LauncherError> setup,
                                          Request request, std::optional<Bytes> body) {
  // A body that never reaches a transfer is wiped here: it may hold a password.
  struct WipeBody {
    std::optional<Bytes>& body;
    ~WipeBody() {
      if (body) wipe_bytes(*body);
    }
  } wipe_unsent{body};
  if (!client) co_return std::unexpected(setup ? *setup : LauncherError::settings({}));
  if (!request.prepared()) co_return std::unexpected(LauncherError::bad_reply());
  auto transfer = std::make_shared<detail::Transfer>(std::move(client));
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code, Result<Response>)>(
      [](auto handler, std::shared_ptr<detail::Transfer> t, Request r, std::optional<Bytes> b) {
        const std::uint64_t op = next_op();
        detail::Strand strand = t->client()->strand();
        auto pending = make_pending<void(error_code, Result<Response>)>(std::move(handler), strand);
        watch_cancellation(pending.handler, t, op);
        asio::post(strand, [t = std::move(t), op, r = std::move(r), b = std::move(b), h = std::move(pending)]() mutable {
          t->start(op, std::move(r), std::move(b), std::move(h));
        });
      },
      asio::use_awaitable, std::move(transfer), std::move(request), std::move(body));
}

asio::awaitable<Result<Bytes>> do_next_chunk(std::shared_ptr<detail::Transfer> transfer, Bytes spare,
                                             std::chrono::milliseconds deadline) {
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code, Result<Bytes>)>(
      [](auto handler, std::shared_ptr<detail::Transfer> t, Bytes s, std::chrono::milliseconds d) {
        const std::uint64_t op = next_op();
        detail::Strand strand = t->client()->strand();
        auto pending = make_pending<void(error_code, Result<Bytes>)>(std::move(handler), strand);
        watch_cancellation(pending.handler, t, op);
        asio::post(strand, [t = std::move(t), op, s = std::move(s), d, h = std::move(pending)]() mutable {
          t->start_chunk(op, std::move(s), d, std::move(h));
        });
      },
      asio::use_awaitable, std::move(transfer), std::move(spare), deadline);
}

asio::awaitable<Result<Bytes>> do_read_whole(std::shared_ptr<detail::Transfer> transfer, std::uint64_t limit) {
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code, Result<Bytes>)>(
      [](auto handler, std::shared_ptr<detail::Transfer> t, std::uint64_t l) {
        const std::uint64_t op = next_op();
        detail::Strand strand = t->client()->strand();
        auto pending = make_pending<void(error_code, Result<Bytes>)>(std::move(handler), strand);
        watch_cancellation(pending.handler, t, op);
        asio::post(strand, [t = std::move(t), op, l, h = std::move(pending)]() mutable {
          t->start_whole(op, l, std::move(h));
        });
      },
      asio::use_awaitable, std::move(transfer), limit);
}

asio::awaitable<Result<Bytes>> do_get(std::shared_ptr<detail::Client> client, std::optional<LauncherError> setup,
                                      std::string url, std::uint64_t limit) {
  auto response = co_await do_send(std::move(client), std::move(setup), Request::get(std::move(url)), std::nullopt);
  if (!response) co_return std::unexpected(std::move(response).error());
  const std::uint16_t status = response->status();
  // The body is read first: a refusal with a bad body gives the body's error.
  auto body = co_await read_body(std::move(*response), limit);
  if (!body) co_return std::unexpected(std::move(body).error());
  if (status != 200) co_return std::unexpected(LauncherError::refused(refusal_text(status)));
  co_return std::move(*body);
}

void drop_transfer(std::shared_ptr<detail::Transfer> transfer) noexcept {
  if (!transfer) return;
  try {
    detail::Strand strand = transfer->client()->strand();
    asio::post(strand, [t = std::move(transfer)] { t->drop(); });
  } catch (...) {
    // Out of memory while posting: the transfer is released here instead; it
    // stays known to curl's multi handle, which still holds it, until the
    // client goes.
  }
}

}  // namespace

// ------------------------------------------------------------------ Request

Request::Request(std::string method, std::string url) : method_(std::move(method)), url_(std::move(url)) {
  if (!is_token(method_)) prepared_ = false;
}

Request& Request::header(std::string_view name, std::string_view value) & {
  if (!is_token(name) || !is_header_value(value)) {
    prepared_ = false;
    return *this;
  }
  headers_.push_back(Header{lower(name), std::string(trim(value))});
  return *this;
}

Request::~Request() {
  for (Header& h : headers_) wipe_bytes(h.value);
}

Request& Request::bearer(std::string_view token) & {
  std::string value = "Bearer ";
  value += token;
  header("authorization", value);
  wipe_bytes(value);
  return *this;
}

// ----------------------------------------------------------------- Response

Response::Response(std::shared_ptr<detail::Transfer> transfer) : transfer_(std::move(transfer)) {}

Response::Response(Response&& other) noexcept
    : transfer_(std::move(other.transfer_)),
      status_(other.status_),
      version_(other.version_),
      headers_(std::move(other.headers_)) {}

Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    drop_transfer(std::move(transfer_));
    transfer_ = std::move(other.transfer_);
    status_ = other.status_;
    version_ = other.version_;
    headers_ = std::move(other.headers_);
  }
  return *this;
}

Response::~Response() { drop_transfer(std::move(transfer_)); }

std::optional<std::string_view> Response::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const Header& h : headers_)
    if (h.name == wanted) return std::string_view(h.value);
  return std::nullopt;
}

asio::awaitable<Result<bool>> Response::next_chunk(Bytes& into, std::chrono::milliseconds deadline) {
  if (!transfer_) co_return std::unexpected(LauncherError::bad_reply());
  Bytes spare = std::move(into);
  spare.clear();
  into.clear();
  auto chunk = co_await do_next_chunk(transfer_, std::move(spare), deadline);
  if (!chunk) co_return std::unexpected(std::move(chunk).error());
  into = std::move(*chunk);
  co_return !into.empty();
}

asio::awaitable<Result<Bytes>> read_body(Response response, std::uint64_t limit) {
  if (!response.transfer_) co_return std::unexpected(LauncherError::bad_reply());
  co_return co_await do_read_whole(response.transfer_, limit);
}

// --------------------------------------------------------------------- Http

Http::Http(std::shared_ptr<detail::Client> client, std::optional<LauncherError> error)
    : client_(std::move(client)), error_(std::move(error)) {}

Http Http::make(asio::any_io_executor executor, Settings settings, bool bulk) {
  global_init();
  auto client = std::make_shared<detail::Client>(std::move(executor), std::move(settings), bulk);
  if (auto failure = client->init()) return Http(nullptr, LauncherError::settings(std::move(*failure)));
  return Http(std::move(client), std::nullopt);
}

Http Http::shared_client(asio::any_io_executor executor, Settings settings) {
  return make(std::move(executor), std::move(settings), false);
}

Http Http::bulk(asio::any_io_executor executor, Settings settings) {
  return make(std::move(executor), std::move(settings), true);
}

const std::optional<LauncherError>& Http::setup_error() const noexcept { return error_; }

asio::awaitable<Result<Response>> Http::send(Request request, std::optional<Bytes> body) const {
  return do_send(client_, error_, std::move(request), std::move(body));
}

asio::awaitable<Result<Bytes>> Http::get(std::string url, std::uint64_t limit) const {
  return do_get(client_, error_, std::move(url), limit);
}

std::uint64_t Http::connections_opened() const noexcept { return client_ ? client_->connections_opened() : 0; }

namespace {
std::atomic<std::size_t> clients_held{0};
std::atomic<std::size_t> transfers_held{0};
}  // namespace

Http::Held Http::held() noexcept { return Held{clients_held.load(), transfers_held.load()}; }

// ------------------------------------------------------------------- Client

namespace detail {

namespace {

// The runtime's network thread when the executor belongs to a runtime (the
// transport's socket work then stays on one thread), else the executor itself.
asio::any_io_executor network_of(asio::any_io_executor executor) {
  if (auto network = runtime::detail::network_executor_of(executor)) return *network;
  return executor;
}

}  // namespace

Client::Client(asio::any_io_executor executor, Settings settings, bool bulk)
    : strand_(asio::make_strand(network_of(std::move(executor)))),
      settings_(std::move(settings)),
      bulk_(bulk),
      timer_(strand_) {
  clients_held.fetch_add(1);
  if (settings_.roots_pem.empty()) {
    roots_view_ = public_roots();
  } else {
    roots_ = std::move(settings_.roots_pem);
    settings_.roots_pem.clear();
    roots_view_ = roots_;
  }
}

Client::~Client() {
  clients_held.fetch_sub(1);
  dying_ = true;
  timer_.cancel();
  // Closes the pooled connections; the callbacks release their descriptors.
  if (multi_) curl_multi_cleanup(multi_);
  for (auto& [fd, socket] : sockets_) {
    socket->closed = true;
    socket->descriptor.release();
  }
}

std::optional<std::string> Client::init() {
  if (auto failure = check_tls(roots_view_)) return failure;
  multi_ = curl_multi_init();
  if (!multi_) return std::string("curl_multi_init failed");
  bool ok = curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Client::on_socket) == CURLM_OK &&
            curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this) == CURLM_OK &&
            curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Client::on_timer) == CURLM_OK &&
            curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this) == CURLM_OK &&
            curl_multi_setopt(multi_, CURLMOPT_PIPELINING, bulk_ ? CURLPIPE_NOTHING : CURLPIPE_MULTIPLEX) == CURLM_OK;
  if (!ok) return std::string("curl multi options refused");
  // A handle set up once, so that a refused TLS option shows now.
  CURL* probe = curl_easy_init();
  if (!probe) return std::string("curl_easy_init failed");
  const bool configured = configure(probe);
  curl_easy_cleanup(probe);
  if (!configured) return std::string("TLS options refused by the HTTP client");
  return std::nullopt;
}

void Client::count_connections(long count) noexcept {
  if (count > 0) connects_.fetch_add(static_cast<std::uint64_t>(count), std::memory_order_relaxed);
}

bool Client::configure(CURL* easy) {
  bool ok = true;
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
  curl_blob roots{const_cast<char*>(roots_view_.data()), roots_view_.size(), CURL_BLOB_NOCOPY};
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CLOSESOCKETFUNCTION, &Client::on_close_socket);
  set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // TLS 1.3 at least and at most (CURL_SSLVERSION_MAX_TLSv1_3 is the version shifted by 16).
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_3) | (static_cast<long>(CURL_SSLVERSION_TLSv1_3) << 16));
  set(CURLOPT_TLS13_CIPHERS, std::string(kTls13Ciphers).c_str());
  set(CURLOPT_SSL_EC_CURVES, std::string(kGroups).c_str());
  // Only the roots given: neither the system store nor curl's built-in paths.
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_CAINFO_BLOB, &roots);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (bulk_) {
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_SSL_ENABLE_ALPN, 0L);
  } else {
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  }
  set(CURLOPT_MAXAGE_CONN, static_cast<long>(settings_.idle_max.count()));
  set(CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Large reads: fewer, bigger pieces on the way to the consumer. The buffer
  // is allocated for every transfer: the shared transport, with many small
  // replies, keeps it below the allocator's mmap threshold.
  set(CURLOPT_BUFFERSIZE, bulk_ ? 256L * 1024L : 64L * 1024L);
  return ok;
}

bool Client::add(const std::shared_ptr<Transfer>& transfer) {
  if (curl_multi_add_handle(multi_, transfer->easy()) != CURLM_OK) return false;
  active_[transfer->easy()] = transfer;
  return true;
}

void Client::remove(Transfer& transfer) {
  CURL* easy = transfer.easy();
  long connects = 0;
  if (curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) count_connections(connects);
  curl_multi_remove_handle(multi_, easy);
  // The caller holds the transfer: erasing never destroys it here.
  active_.erase(easy);
}

void Client::mark_ready(const std::shared_ptr<Transfer>& transfer) {
  if (transfer->queued) return;
  transfer->queued = true;
  ready_.push_back(transfer);
}

void Client::after_curl() {
  if (processing_) return;  // the loop further up the stack picks the new work
  processing_ = true;
  for (;;) {
    bool worked = false;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode code = message->data.result;
      auto it = active_.find(easy);
      if (it == active_.end()) continue;
      std::shared_ptr<Transfer> transfer = it->second;
      remove(*transfer);
      transfer->on_done(code);
      worked = true;
    }
    if (!ready_.empty()) {
      std::vector<std::shared_ptr<Transfer>> batch;
      batch.swap(ready_);
      for (auto& transfer : batch) {
        transfer->queued = false;
        transfer->progress();
      }
      worked = true;
    }
    if (!worked) break;
  }
  std::vector<std::shared_ptr<Socket>> sockets;
  sockets.swap(dirty_);
  for (auto& socket : sockets) arm(socket);
  processing_ = false;
}

int Client::on_socket(CURL*, curl_socket_t fd, int what, void* client_data, void*) {
  auto* client = static_cast<Client*>(client_data);
  if (what == CURL_POLL_REMOVE) {
    client->forget(fd);
    return 0;
  }
  if (client->dying_) return 0;
  struct stat status {};
  const bool known = ::fstat(fd, &status) == 0;
  auto it = client->sockets_.find(fd);
  // A descriptor number closed behind our back and reused for a new socket:
  // the old registration is worthless.
  if (it != client->sockets_.end() && known && it->second->inode != status.st_ino) {
    client->forget(fd);
    it = client->sockets_.end();
  }
  if (it == client->sockets_.end()) {
    auto socket = std::make_shared<Socket>(client->strand_, fd);
    socket->inode = known ? status.st_ino : 0;
    error_code ec;
    socket->descriptor.assign(fd, ec);
    if (ec) return -1;
    it = client->sockets_.emplace(fd, std::move(socket)).first;
  }
  const std::shared_ptr<Socket>& socket = it->second;
  socket->wanted = what & (CURL_POLL_IN | CURL_POLL_OUT);
  client->dirty_.push_back(socket);
  return 0;
}

int Client::on_timer(CURLM*, long timeout_ms, void* client_data) {
  auto* client = static_cast<Client*>(client_data);
  if (client->dying_) return 0;
  if (timeout_ms < 0) {
    client->curl_due_.reset();  // a wait still armed finds nothing due
    return 0;
  }
  const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  client->curl_due_ = due;
  if (!client->armed_ || *client->armed_ > due) client->arm_timer(due);
  return 0;
}

void Client::arm_timer(std::chrono::steady_clock::time_point at) {
  armed_ = at;
  timer_.expires_at(at);
  timer_.async_wait(asio::bind_executor(strand_, [weak = weak_from_this()](error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->on_curl_timer();
  }));
}

void Client::on_curl_timer() {
  armed_.reset();
  if (!curl_due_ || dying_) return;
  if (std::chrono::steady_clock::now() < *curl_due_) {
    arm_timer(*curl_due_);
    return;
  }
  curl_due_.reset();
  action(CURL_SOCKET_TIMEOUT, 0);
}

int Client::on_close_socket(void* client_data, curl_socket_t fd) {
  static_cast<Client*>(client_data)->forget(fd);
  return ::close(fd);
}

void Client::forget(curl_socket_t fd) {
  auto it = sockets_.find(fd);
  if (it == sockets_.end()) return;
  it->second->closed = true;
  // Cancels the pending waits and leaves the descriptor to curl.
  it->second->descriptor.release();
  sockets_.erase(it);
}

void Client::arm(const std::shared_ptr<Socket>& socket) {
  if (socket->closed || dying_) return;
  short events = 0;
  if (socket->wanted & CURL_POLL_IN) {
    events = static_cast<short>(events | POLLIN);
    if (!socket->reading) {
      socket->reading = true;
      socket->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                    asio::bind_executor(strand_, [weak = weak_from_this(), socket](error_code ec) {
                                      socket->reading = false;
                                      if (ec || socket->closed) return;
                                      if (auto self = weak.lock()) self->on_ready(socket, CURL_CSELECT_IN);
                                    }));
    }
  }
  if (socket->wanted & CURL_POLL_OUT) {
    events = static_cast<short>(events | POLLOUT);
    if (!socket->writing) {
      socket->writing = true;
      socket->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                    asio::bind_executor(strand_, [weak = weak_from_this(), socket](error_code ec) {
                                      socket->writing = false;
                                      if (ec || socket->closed) return;
                                      if (auto self = weak.lock()) self->on_ready(socket, CURL_CSELECT_OUT);
                                    }));
    }
  }
  if (events == 0) return;
  // The reactor reports edges; curl needs levels. A socket that is ready
  // already (bytes left unread, room to write) is acted on at once.
  pollfd probe{socket->fd, events, 0};
  if (::poll(&probe, 1, 0) <= 0) return;
  int flags = 0;
  if (probe.revents & (POLLIN | POLLHUP)) flags |= CURL_CSELECT_IN;
  if (probe.revents & POLLOUT) flags |= CURL_CSELECT_OUT;
  if (probe.revents & POLLERR) flags |= CURL_CSELECT_ERR;
  if (flags) kick(socket, flags);
}

void Client::kick(const std::shared_ptr<Socket>& socket, int flags) {
  if (socket->kicked) return;
  socket->kicked = true;
  asio::post(strand_, [weak = weak_from_this(), socket, flags] {
    socket->kicked = false;
    if (socket->closed) return;
    if (auto self = weak.lock()) self->on_ready(socket, flags);
  });
}

void Client::on_ready(const std::shared_ptr<Socket>& socket, int flags) {
  if (socket->closed) return;
  dirty_.push_back(socket);  // re-armed after the action if curl still wants it
  action(socket->fd, flags);
}

void Client::action(curl_socket_t fd, int flags) {
  int running = 0;
  curl_multi_socket_action(multi_, fd, flags, &running);
  after_curl();
}

// ----------------------------------------------------------------- Transfer

Transfer::Transfer(std::shared_ptr<Client> client) : client_(std::move(client)), timer_(client_->strand()) {
  transfers_held.fetch_add(1);
}

Transfer::~Transfer() {
  transfers_held.fetch_sub(1);
  if (easy_) curl_easy_cleanup(easy_);
  // A request body may hold a password: wiped before it is released.
  wipe_bytes(request_body_);
  // The header lines may hold a bearer token: wiped before curl frees them.
  for (curl_slist* line = header_list_; line != nullptr; line = line->next) {
    if (line->data != nullptr) explicit_bzero(line->data, std::strlen(line->data));
  }
  if (header_list_) curl_slist_free_all(header_list_);
  if (url_) curl_url_cleanup(url_);
}

std::optional<LauncherError> Transfer::prepare(const Request& request, std::optional<Bytes> body) {
  // Held by the transfer from here on, so it is wiped on every path.
  const bool has_body = body.has_value();
  if (body) request_body_ = std::move(*body);
  body.reset();
  const auto bad = LauncherError::bad_reply();
  url_ = curl_url();
  if (!url_ || curl_url_set(url_, CURLUPART_URL, request.url().c_str(), 0) != CURLUE_OK) return bad;
  char* scheme = nullptr;
  if (curl_url_get(url_, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) return bad;
  const std::string scheme_text = lower(scheme);
  curl_free(scheme);
  if (scheme_text != "http" && scheme_text != "https") return bad;

  easy_ = curl_easy_init();
  if (!easy_ || !client_->configure(easy_)) return bad;
  bool ok = true;
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy_, option, value) == CURLE_OK; };
  set(CURLOPT_PRIVATE, static_cast<void*>(this));
  set(CURLOPT_ERRORBUFFER, error_text_);
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  set(CURLOPT_WRITEDATA, static_cast<void*>(this));
  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(this));
  set(CURLOPT_CURLU, url_);
  // Over TLS the shared transport waits for the connection being set up to
  // say (by ALPN) whether it multiplexes, rather than opening another one.
  // Plain-text connections are HTTP/1.1: no waiting there.
  if (!client_->bulk() && scheme_text == "https") set(CURLOPT_PIPEWAIT, 1L);

  auto add_line = [&](const std::string& line) {
    curl_slist* list = curl_slist_append(header_list_, line.c_str());
    if (!list) ok = false;
    else header_list_ = list;
  };
  bool content_type = false;
  bool accept = false;
  for (const Header& h : request.headers()) {
    if (h.name == "user-agent") continue;  // always ours
    if (h.name == "content-type") content_type = true;
    if (h.name == "accept") accept = true;
    // "name;" is curl's way of sending a header with an empty value.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    add_line(line);
    wipe_bytes(line);
  }

  // Only the caller's headers and the user agent: no "Accept: */*" of curl's.
  if (!accept) add_line("Accept:");

  const std::string& method = request.method();
  if (method == "GET" && !has_body) {
    set(CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD" && !has_body) {
    set(CURLOPT_NOBODY, 1L);
  } else {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_body_.size()));
    set(CURLOPT_POSTFIELDS, request_body_.data());
    if (method != "POST") set(CURLOPT_CUSTOMREQUEST, method.c_str());
    // Bytes as given: no form content type of curl's, no 100-continue wait.
    if (!content_type) add_line("Content-Type:");
    add_line("Expect:");
  }
  if (header_list_) set(CURLOPT_HTTPHEADER, header_list_);
  if (!ok) return bad;
  return std::nullopt;
}

void Transfer::start(std::uint64_t op, Request request, std::optional<Bytes> body, HeadHandler handler) {
  auto self = shared_from_this();
  op_ = Op::Head;
  op_id_ = op;
  head_handler_.emplace(std::move(handler));
  if (auto failure = prepare(request, std::move(body))) {
    abandon(*failure);
    return;
  }
  if (!client_->add(self)) {
    abandon(LauncherError::unreachable());
    return;
  }
  in_multi_ = true;
  start_timer(client_->settings().head_deadline);
  client_->after_curl();
}

void Transfer::start_whole(std::uint64_t op, std::uint64_t limit, BytesHandler handler) {
  auto self = shared_from_this();
  if (op_ != Op::None || !head_given_) {
    post_completion(std::move(handler), {}, Result<Bytes>(std::unexpected(LauncherError::bad_reply())));
    return;
  }
  op_ = Op::Whole;
  op_id_ = op;
  bytes_handler_.emplace(std::move(handler));
  limit_ = limit;
  if (buffer_.size() > limit_) {
    abandon(LauncherError::bad_reply());
    return;
  }
  if (!finished_) {
    if (expected_length_ && *expected_length_ <= limit_ && *expected_length_ > buffer_.size())
      buffer_.reserve(static_cast<std::size_t>(*expected_length_));
    start_timer(client_->settings().body_deadline);
    unpause();
  }
  progress();
}

void Transfer::start_chunk(std::uint64_t op, Bytes spare, std::chrono::milliseconds deadline, BytesHandler handler) {
  auto self = shared_from_this();
  if (op_ != Op::None || !head_given_) {
    post_completion(std::move(handler), {}, Result<Bytes>(std::unexpected(LauncherError::bad_reply())));
    return;
  }
  op_ = Op::Chunk;
  op_id_ = op;
  bytes_handler_.emplace(std::move(handler));
  spare_ = std::move(spare);
  if (buffer_.empty() && !finished_) {
    start_timer(deadline);
    unpause();
  }
  progress();
}

void Transfer::drop() {
  auto self = shared_from_this();
  if (!finished_ || in_multi_) abandon(LauncherError::unreachable());
  buffer_ = Bytes();
  spare_ = Bytes();
}

void Transfer::cancel(std::uint64_t op) {
  if (op_ == Op::None || op != op_id_) return;  // that operation has completed
  auto self = shared_from_this();
  abandon(LauncherError::unreachable(), asio::error::operation_aborted);
}

void Transfer::on_deadline(std::uint64_t op) {
  if (op_ == Op::None || op != op_id_) return;
  auto self = shared_from_this();
  abandon(LauncherError::unreachable());
}

void Transfer::on_done(CURLcode code) {
  in_multi_ = false;
  finished_ = true;
  result_ = code;
  paused_ = false;
  progress();
}

void Transfer::abandon(const LauncherError& error, error_code ec) {
  auto self = shared_from_this();
  if (in_multi_) {
    if (paused_) {
      // curl 7.88 leaks the bytes it holds for a paused transfer that is
      // removed; resuming hands them over (dropped here) and frees them.
      discarding_ = true;
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
    in_multi_ = false;
    client_->remove(*this);
  }
  if (!finished_) {
    finished_ = true;
    failure_ = error;
  }
  buffer_.clear();
  paused_ = false;
  switch (op_) {
    case Op::None:
      break;
    case Op::Head:
      complete_head(ec, std::unexpected(error));
      break;
    case Op::Whole:
    case Op::Chunk:
      complete_bytes(ec, std::unexpected(error));
      break;
  }
  client_->after_curl();
}

void Transfer::progress() {
  switch (op_) {
    case Op::None:
      return;
    case Op::Head:
      if (head_done_) {
        head_given_ = true;
        Response response(shared_from_this());
        response.status_ = status_;
        response.version_ = version_;
        response.headers_ = std::move(headers_);
        headers_.clear();
        complete_head({}, std::move(response));
      } else if (finished_) {
        // Any failure before the head: the server could not be reached.
        complete_head({}, std::unexpected(failure_ ? *failure_ : LauncherError::unreachable()));
      }
      return;
    case Op::Whole:
      if (!finished_) return;
      if (failure_) complete_bytes({}, std::unexpected(*failure_));
      else if (overflow_ || result_ != CURLE_OK) complete_bytes({}, std::unexpected(LauncherError::bad_reply()));
      else complete_bytes({}, std::move(buffer_));
      return;
    case Op::Chunk:
      if (!buffer_.empty()) {
        Bytes chunk = std::move(buffer_);
        buffer_ = std::move(spare_);
        buffer_.clear();
        spare_ = Bytes();
        complete_bytes({}, std::move(chunk));
        unpause();
        return;
      }
      if (!finished_) return;
      if (failure_) complete_bytes({}, std::unexpected(*failure_));
      else if (result_ != CURLE_OK) complete_bytes({}, std::unexpected(LauncherError::bad_reply()));
      else complete_bytes({}, Bytes());
      return;
  }
}

void Transfer::start_timer(std::chrono::milliseconds deadline) {
  timing_ = true;
  deadline_ = std::chrono::steady_clock::now() + deadline;
  if (!armed_ || *armed_ > deadline_) arm_timer(deadline_);
}

void Transfer::arm_timer(std::chrono::steady_clock::time_point at) {
  // A wait armed before (for a later instant) ends as aborted and is ignored.
  armed_ = at;
  timer_.expires_at(at);
  timer_.async_wait(asio::bind_executor(client_->strand(), [weak = weak_from_this()](error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->on_timer();
  }));
}

void Transfer::on_timer() {
  armed_.reset();
  if (!timing_ || op_ == Op::None) return;
  if (std::chrono::steady_clock::now() < deadline_) {
    arm_timer(deadline_);  // fired for an earlier operation's deadline
    return;
  }
  on_deadline(op_id_);
}

void Transfer::complete_head(error_code ec, Result<Response> result) {
  op_ = Op::None;
  timing_ = false;
  HeadHandler pending = std::move(*head_handler_);
  head_handler_.reset();
  post_completion(std::move(pending), ec, std::move(result));
}

void Transfer::complete_bytes(error_code ec, Result<Bytes> result) {
  op_ = Op::None;
  timing_ = false;
  BytesHandler pending = std::move(*bytes_handler_);
  bytes_handler_.reset();
  post_completion(std::move(pending), ec, std::move(result));
}

void Transfer::unpause() {
  if (!paused_ || !in_multi_) return;
  paused_ = false;
  curl_easy_pause(easy_, CURLPAUSE_CONT);
  client_->after_curl();
}

std::size_t Transfer::on_write(char* data, std::size_t size, std::size_t count, void* transfer) {
  return static_cast<Transfer*>(transfer)->write(data, size * count);
}

std::size_t Transfer::write(const char* data, std::size_t length) {
  if (discarding_) return length;
  if (op_ == Op::Whole) {
    // A piece longer than what the limit leaves ends the transfer.
    if (length > limit_ - buffer_.size()) {
      overflow_ = true;
      return 0;
    }
    buffer_.append(data, length);
    return length;
  }
  if (buffer_.size() >= client_->settings().stream_buffer) {
    // The consumer is behind: curl keeps these bytes and stops receiving.
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  buffer_.append(data, length);
  if (op_ == Op::Chunk) client_->mark_ready(shared_from_this());
  return length;
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* transfer) {
  const std::size_t length = size * count;
  static_cast<Transfer*>(transfer)->header_line(std::string_view(data, length));
  return length;
}

void Transfer::header_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (head_done_) return;  // trailers are not kept
  if (line.starts_with("HTTP/")) {
    // A status line: a new head begins (after an informational one).
    headers_.clear();
    expected_length_.reset();
    const auto space = line.find(' ');
    const std::string_view protocol = line.substr(0, space);
    if (protocol == "HTTP/1.0") version_ = Version::Http10;
    else if (protocol == "HTTP/1.1") version_ = Version::Http11;
    else if (protocol == "HTTP/2" || protocol == "HTTP/2.0") version_ = Version::Http2;
    else if (protocol == "HTTP/3") version_ = Version::Http3;
    else version_ = Version::Unknown;
    status_ = 0;
    if (space != std::string_view::npos && line.size() >= space + 4) {
      unsigned value = 0;
      bool digits = true;
      for (std::size_t i = space + 1; i < space + 4; ++i) {
        const char c = line[i];
        if (c < '0' || c > '9') digits = false;
        else value = value * 10 + static_cast<unsigned>(c - '0');
      }
      if (digits) status_ = static_cast<std::uint16_t>(value);
    }
    return;
  }
  if (line.empty()) {
    // The end of a head; informational heads are followed by the real one.
    if (status_ >= 200) {
      head_done_ = true;
      client_->mark_ready(shared_from_this());
    }
    return;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !headers_.empty()) {
    headers_.back().value += ' ';
    headers_.back().value += trim(line);
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  Header header{lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))};
  if (header.name == "content-length") {
    std::uint64_t value = 0;
    bool valid = !header.value.empty() && header.value.size() <= 19;
    for (char c : header.value) {
      if (c < '0' || c > '9') valid = false;
      else value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (valid) expected_length_ = value;
  }
  headers_.push_back(std::move(header));
}

}  // namespace detail

}  // namespace launcher_lib::http
