#include "http/detail/client.hpp"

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

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/detail/roots.hpp"
#include "http/detail/transfer.hpp"
#include "runtime/blocking.hpp"

namespace launcher_lib::http {

namespace asio = boost::asio;
using boost::system::error_code;

// ------------------------------------------------------------------- Client

namespace detail {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// The runtime's network thread when the executor belongs to a runtime (the
// transport's socket work then stays on one thread), else the executor itself.
asio::any_io_executor network_of(asio::any_io_executor executor) {
  if (auto network = runtime::detail::network_executor_of(executor)) return *network;
  return executor;
}

// The clients whose strand runs on one execution context, held weakly. Its
// shutdown (the context stopped, its pending handlers about to be destroyed
// without running) makes each of them release its transfers.
class Clients : public asio::execution_context::service {
public:
  using key_type = Clients;
  static inline asio::execution_context::id id;

  explicit Clients(asio::execution_context& owner) : asio::execution_context::service(owner) {}

  void add(std::weak_ptr<Client> client) {
    std::lock_guard hold(mutex_);
    std::erase_if(clients_, [](const std::weak_ptr<Client>& known) { return known.expired(); });
    clients_.push_back(std::move(client));
  }

private:
  void shutdown() override {
    std::vector<std::shared_ptr<Client>> alive;
    {
      std::lock_guard hold(mutex_);
      for (const auto& known : clients_)
        if (auto client = known.lock()) alive.push_back(std::move(client));
      clients_.clear();
    }
    // Outside the lock: releasing a transfer may release other clients.
    for (const auto& client : alive) client->shut_down();
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<Client>> clients_;
};

}  // namespace

Client::Client(asio::any_io_executor executor, Settings settings, bool bulk)
    : strand_(asio::make_strand(network_of(std::move(executor)))), settings_(std::move(settings)), bulk_(bulk), timer_(strand_) {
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
  asio::use_service<Clients>(asio::query(strand_.get_inner_executor(), asio::execution::context)).add(weak_from_this());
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

void Client::shut_down() {
  dying_ = true;
  timer_.cancel();
  // Copies: each transfer leaves the table as curl forgets it.
  std::vector<std::shared_ptr<Transfer>> transfers;
  transfers.reserve(active_.size() + ready_.size());
  for (const auto& [easy, transfer] : active_) transfers.push_back(transfer);
  for (const auto& transfer : ready_) {
    transfer->queued = false;
    transfers.push_back(transfer);
  }
  ready_.clear();
  for (const auto& transfer : transfers) transfer->shut_down();
  active_.clear();
  dirty_.clear();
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

}  // namespace detail

}  // namespace launcher_lib::http
