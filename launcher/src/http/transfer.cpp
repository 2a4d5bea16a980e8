#include "http/detail/transfer.hpp"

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

#include "http/detail/headers.hpp"

namespace launcher_lib::http {

namespace asio = boost::asio;
using boost::system::error_code;

namespace detail {

namespace {

// The largest piece curl hands the shared transport at once (its receive
// buffer).
constexpr std::size_t kLargestPiece = 64 * 1024;

}  // namespace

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

namespace {

// The characters a URI may hold: letters, digits, "-._~", the delimiters
// ":/?#[]@!$&'()*+,;=" and "%" followed by two hexadecimal digits. curl's
// parser judges the shape (scheme, host, port) but lets a path hold
// anything printable, which no server is bound to read the same way.
bool uri_characters(std::string_view url) noexcept {
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    if (c == '%') {
      if (i + 2 >= url.size() || !hex(url[i + 1]) || !hex(url[i + 2])) return false;
      i += 2;
      continue;
    }
    if (std::string_view("-._~:/?#[]@!$&'()*+,;=").find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

std::optional<LauncherError> Transfer::prepare(const Request& request, std::optional<Bytes> body) {
  // Held by the transfer from here on, so it is wiped on every path.
  const bool has_body = body.has_value();
  if (body) request_body_ = std::move(*body);
  body.reset();
  const auto bad = LauncherError::bad_reply();
  if (!uri_characters(request.url())) return bad;  // not a valid URI: nothing is sent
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
    if (!list)
      ok = false;
    else
      header_list_ = list;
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

void Transfer::leave_multi() {
  if (!in_multi_) return;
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

void Transfer::abandon(const LauncherError& error, error_code ec) {
  auto self = shared_from_this();
  leave_multi();
  if (!finished_) {
    finished_ = true;
    failure_ = error;
  }
  buffer_.clear();
  paused_ = false;
  switch (op_) {
    case Op::None: break;
    case Op::Head: complete_head(ec, std::unexpected(error)); break;
    case Op::Whole:
    case Op::Chunk: complete_bytes(ec, std::unexpected(error)); break;
  }
  client_->after_curl();
}

void Transfer::shut_down() {
  auto self = shared_from_this();
  leave_multi();
  if (!finished_) {
    finished_ = true;
    failure_ = LauncherError::unreachable();
  }
  buffer_ = Bytes();
  spare_ = Bytes();
  op_ = Op::None;
  timing_ = false;
  // The waiting coroutine may hold this transfer's response: destroying its
  // handler is what ends that hold.
  head_handler_.reset();
  bytes_handler_.reset();
}

void Transfer::progress() {
  switch (op_) {
    case Op::None: return;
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
      if (failure_)
        complete_bytes({}, std::unexpected(*failure_));
      else if (overflow_ || result_ != CURLE_OK)
        complete_bytes({}, std::unexpected(LauncherError::bad_reply()));
      else
        complete_bytes({}, std::move(buffer_));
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
      if (failure_)
        complete_bytes({}, std::unexpected(*failure_));
      else if (result_ != CURLE_OK)
        complete_bytes({}, std::unexpected(LauncherError::bad_reply()));
      else
        complete_bytes({}, Bytes());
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
  if (buffer_.empty()) {
    // Room for what may come before the next pause, no more than the body
    // announced: the buffer is then never copied to grow, nor doubled past it.
    std::size_t room = client_->settings().stream_buffer + kLargestPiece;
    if (expected_length_ && *expected_length_ < room) room = static_cast<std::size_t>(*expected_length_);
    if (buffer_.capacity() < room) buffer_.reserve(std::max(room, length));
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
    if (protocol == "HTTP/1.0")
      version_ = Version::Http10;
    else if (protocol == "HTTP/1.1")
      version_ = Version::Http11;
    else if (protocol == "HTTP/2" || protocol == "HTTP/2.0")
      version_ = Version::Http2;
    else if (protocol == "HTTP/3")
      version_ = Version::Http3;
    else
      version_ = Version::Unknown;
    status_ = 0;
    if (space != std::string_view::npos && line.size() >= space + 4) {
      unsigned value = 0;
      bool digits = true;
      for (std::size_t i = space + 1; i < space + 4; ++i) {
        const char c = line[i];
        if (c < '0' || c > '9')
          digits = false;
        else
          value = value * 10 + static_cast<unsigned>(c - '0');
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
      if (c < '0' || c > '9')
        valid = false;
      else
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (valid) expected_length_ = value;
  }
  headers_.push_back(std::move(header));
}

}  // namespace detail

}  // namespace launcher_lib::http
