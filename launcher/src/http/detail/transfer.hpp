// Inside the transport: one request and its reply as a state machine on the
// client's strand (see client.hpp for the driver around it).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "http/detail/client.hpp"
#include "http/http.hpp"

namespace launcher_lib::http::detail {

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
  // The client's context shuts down: curl forgets the transfer and the
  // waiting operation's handler is destroyed without running, as that
  // context's own pending handlers are.
  void shut_down();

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
  // curl forgets the transfer, if it knows it.
  void leave_multi();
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
  bool timing_ = false;                                         // the waiting operation has a deadline
  std::chrono::steady_clock::time_point deadline_;              // that deadline
  std::optional<std::chrono::steady_clock::time_point> armed_;  // when the timer's wait fires
};

}  // namespace launcher_lib::http::detail
