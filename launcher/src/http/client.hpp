// Inside the transport: libcurl's multi interface driven by Boost.Asio.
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
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include "http/http.hpp"

namespace launcher_lib::http::detail {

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

struct Socket {
  Socket(const Strand& strand, curl_socket_t socket_fd) : fd(socket_fd), descriptor(strand) {}
  curl_socket_t fd;
  ino_t inode = 0;  // tells a reused descriptor number from this socket
  boost::asio::posix::stream_descriptor descriptor;
  int wanted = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
  bool reading = false;  // a read wait is pending
  bool writing = false;
  bool kicked = false;  // an action for an already-ready socket is posted
  bool closed = false;  // released: late handlers do nothing
};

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

// One request and its reply. Everything here runs on the client's strand.
class Transfer : public std::enable_shared_from_this<Transfer> {
public:
  explicit Transfer(std::shared_ptr<Client> client);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // `op` numbers the operation (unique in the process) so that a cancellation
  // that comes late finds nothing to cancel.
  void start(std::uint64_t op, Request request, std::optional<Bytes> body, HeadHandler handler);
  void start_whole(std::uint64_t op, std::uint64_t limit, BytesHandler handler);
  void start_chunk(std::uint64_t op, Bytes spare, std::chrono::milliseconds deadline, BytesHandler handler);
  // The Response was dropped.
  void drop();
  // The waiting operation `op` was cancelled by its caller.
  void cancel(std::uint64_t op);
  // curl finished it (on the strand, after the call into curl).
  void on_done(CURLcode code);
  // Completes the waiting operation when it can be.
  void progress();

  CURL* easy() const noexcept { return easy_; }
  const std::shared_ptr<Client>& client() const noexcept { return client_; }

  bool queued = false;  // in the client's ready list

private:
  enum class Op { None, Head, Whole, Chunk };

  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* transfer);
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* transfer);
  std::size_t write(const char* data, std::size_t length);
  void header_line(std::string_view line);

  std::optional<LauncherError> prepare(const Request& request, std::optional<Bytes> body);
  // Ends the transfer (curl forgets it) and fails the waiting operation.
  void abandon(const LauncherError& error, boost::system::error_code ec = {});
  void on_deadline(std::uint64_t op);
  // The waiting operation's deadline. The timer is armed lazily: a later
  // deadline keeps the wait already armed, which on firing early re-arms for
  // the deadline then in force; only a nearer one re-arms at once. Most
  // operations thus end without touching the timer.
  void start_timer(std::chrono::milliseconds deadline);
  void arm_timer(std::chrono::steady_clock::time_point at);
  void on_timer();
  void complete_head(boost::system::error_code ec, Result<Response> result);
  void complete_bytes(boost::system::error_code ec, Result<Bytes> result);
  void unpause();

  std::shared_ptr<Client> client_;
  CURL* easy_ = nullptr;
  CURLU* url_ = nullptr;
  curl_slist* header_list_ = nullptr;
  Bytes request_body_;
  char error_text_[CURL_ERROR_SIZE] = {};

  // The reply head as it comes.
  std::uint16_t status_ = 0;
  Version version_ = Version::Unknown;
  std::vector<Header> headers_;
  bool head_done_ = false;
  bool head_given_ = false;
  std::optional<std::uint64_t> expected_length_;  // Content-Length, when valid

  // The body.
  Bytes buffer_;
  Bytes spare_;
  std::uint64_t limit_ = 0;
  bool paused_ = false;
  bool overflow_ = false;
  bool discarding_ = false;  // being abandoned: bytes curl still hands over are dropped

  // The end.
  bool in_multi_ = false;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  std::optional<LauncherError> failure_;

  // The operation waiting.
  Op op_ = Op::None;
  std::uint64_t op_id_ = 0;
  std::optional<HeadHandler> head_handler_;
  std::optional<BytesHandler> bytes_handler_;
  boost::asio::steady_timer timer_;
  bool timing_ = false;                              // the waiting operation has a deadline
  std::chrono::steady_clock::time_point deadline_;   // that deadline
  std::optional<std::chrono::steady_clock::time_point> armed_;  // when the timer's wait fires
};

}  // namespace launcher_lib::http::detail
