// Inside the transport: libcurl's multi interface driven by Boost.Asio (the
// curl multi driver; each transfer's own states are in transfer.hpp).
//
// Every call into curl happens on the client's strand, and never from inside
// one of curl's callbacks: the callbacks only record what changed (a socket to
// watch, a head that arrived, bytes that came) and the strand handler that
// called curl acts on it afterwards (`after_curl`).
//
// curl's sockets are watched without being owned: each one is assigned to a
// `posix::stream_descriptor` and released before curl closes it (curl says so
// with CURL_POLL_REMOVE or through the close-socket callback). The state of a
// socket is shared with its pending waits, which find it marked closed when
// they run late. Asio's reactor is edge-triggered while curl expects
// level-triggered readiness, so each time a socket is (re)armed it is also
// polled once, and a socket that is already ready is acted on at once.
//
// Lifetimes: `Http` copies and live transfers hold the client; the client's
// table of active transfers holds them while curl knows them; a `Response`
// holds its transfer. Wait handlers hold the client weakly. The last holder
// may release the client on any thread: nothing else uses it by then.
//
// A transfer curl knows and its client hold each other; what ends it is a
// handler on the strand (a dropped `Response`'s release, a cancellation).
// When the executor's context shuts down, its pending handlers are destroyed
// without running, so the context's shutdown also makes every client it
// serves release its transfers (`Client::shut_down`): nothing is kept alive
// by that cycle once the context is gone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/types.h>

#include <curl/curl.h>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include "http/http.hpp"

namespace launcher_lib::http::detail {

class Transfer;

using Strand = boost::asio::strand<boost::asio::any_io_executor>;
// A waiting caller: its handler and the executor it completes on. Moved by
// construction only: the move assignment of Boost 1.81's
// any_completion_handler recurses without end.
template <class Signature>
struct Pending {
  Pending(boost::asio::any_completion_handler<Signature> h, boost::asio::any_io_executor e)
      : handler(std::move(h)), executor(std::move(e)) {}
  Pending(Pending&&) noexcept = default;
  Pending& operator=(Pending&&) = delete;
  Pending& operator=(const Pending&) = delete;

  boost::asio::any_completion_handler<Signature> handler;
  boost::asio::any_io_executor executor;
};
using HeadHandler = Pending<void(boost::system::error_code, Result<Response>)>;
using BytesHandler = Pending<void(boost::system::error_code, Result<Bytes>)>;

// Completes on the handler's own executor, always posted; its cancellation
// slot is cleared there, where cancellation is emitted.
template <class Signature, class Value>
void post_completion(Pending<Signature> pending, boost::system::error_code ec, Value value) {
  boost::asio::any_io_executor executor = std::move(pending.executor);
  boost::asio::post(executor, [handler = std::move(pending.handler), ec, value = std::move(value)]() mutable {
    boost::asio::get_associated_cancellation_slot(handler).clear();
    std::move(handler)(ec, std::move(value));
  });
}

struct Socket {
  Socket(const Strand& strand, curl_socket_t socket_fd) : fd(socket_fd), descriptor(strand) {}
  curl_socket_t fd;
  ino_t inode = 0;  // tells a reused descriptor number from this socket
  boost::asio::posix::stream_descriptor descriptor;
  int wanted = 0;        // CURL_POLL_IN / CURL_POLL_OUT bits
  bool reading = false;  // a read wait is pending
  bool writing = false;
  bool kicked = false;  // an action for an already-ready socket is posted
  bool closed = false;  // released: late handlers do nothing
};

// curl's global set-up, once in the process.
void global_init();

// The clients and transfers alive in the process (Http::held).
extern std::atomic<std::size_t> clients_held;
extern std::atomic<std::size_t> transfers_held;

class Client : public std::enable_shared_from_this<Client> {
public:
  Client(boost::asio::any_io_executor executor, Settings settings, bool bulk);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sets curl up and checks the TLS settings; the TLS layer's text on failure.
  std::optional<std::string> init();

  const Strand& strand() const noexcept { return strand_; }
  const Settings& settings() const noexcept { return settings_; }
  bool bulk() const noexcept { return bulk_; }
  std::uint64_t connections_opened() const noexcept { return connects_.load(std::memory_order_relaxed); }
  void count_connections(long count) noexcept;

  // Options every easy handle gets; false when curl refused one.
  bool configure(CURL* easy);

  // On the strand.
  bool add(const std::shared_ptr<Transfer>& transfer);
  void remove(Transfer& transfer);
  // Runs after every call into curl: finished transfers, transfers whose state
  // changed, sockets to (re)arm.
  void after_curl();
  void mark_ready(const std::shared_ptr<Transfer>& transfer);
  // Its context shuts down (no thread runs it any more): curl forgets every
  // transfer, which drops the table's hold on them and their waiting
  // handlers; the client does nothing more after this.
  void shut_down();

private:
  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* client, void* socket_data);
  static int on_timer(CURLM* multi, long timeout_ms, void* client);
  static int on_close_socket(void* client, curl_socket_t fd);

  void forget(curl_socket_t fd);
  void arm(const std::shared_ptr<Socket>& socket);
  void kick(const std::shared_ptr<Socket>& socket, int flags);
  void on_ready(const std::shared_ptr<Socket>& socket, int flags);
  void action(curl_socket_t fd, int flags);
  // curl's timer, armed lazily as a transfer's deadline is (see Transfer).
  void arm_timer(std::chrono::steady_clock::time_point at);
  void on_curl_timer();

  Strand strand_;
  Settings settings_;
  bool bulk_;
  std::string roots_;  // the PEM given, or empty for the built-in list
  std::string_view roots_view_;
  CURLM* multi_ = nullptr;
  boost::asio::steady_timer timer_;
  std::optional<std::chrono::steady_clock::time_point> curl_due_;  // when curl wants its timeout action
  std::optional<std::chrono::steady_clock::time_point> armed_;     // when the timer's wait fires
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
  std::vector<std::shared_ptr<Socket>> dirty_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
  std::vector<std::shared_ptr<Transfer>> ready_;
  bool processing_ = false;
  bool dying_ = false;
  std::atomic<std::uint64_t> connects_{0};
};

}  // namespace launcher_lib::http::detail
