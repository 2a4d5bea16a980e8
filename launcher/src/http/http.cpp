/*
 * Turns the public calls into operations of a `Transfer` and guards what goes in and comes out of
 * it. `send` makes a new transfer and yields a `Response` once the head is there; `next_chunk` or
 * `read_body` then start further operations on that same transfer. Each operation takes a fresh
 * number, packs the coroutine's handler with its executor, hooks up cancellation and posts the
 * start to the client's strand, so transfer state is touched only there. A `Response` shares
 * ownership of its transfer and posts a drop when it is destroyed or assigned over. A set-up
 * failure travels with the `Http` and comes back from `send` and `get`.
 */
#include "http/http.hpp"

#include <string.h>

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

#include "http/detail/client.hpp"
#include "http/detail/headers.hpp"
#include "http/detail/transfer.hpp"
#include "runtime/blocking.hpp"

namespace launcher_lib::http {

namespace asio = boost::asio;
using boost::system::error_code;

namespace detail {

// ---------------------------------------------------------------- header checks

bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

bool is_token(std::string_view text) {
  // The emptiness test is needed because `all_of` is true for an empty range. "x-id" passes, "x
  // id" and "" do not.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

// Visible ASCII, space, tab and bytes above 0x7f; no CR, LF, NUL or other
// control character.
bool is_header_value(std::string_view text) {
  // An empty value passes, since `all_of` holds for an empty range.
  return std::all_of(text.begin(), text.end(), [](char ch) {
    // Without the cast, a byte such as 0xE9 would be negative where `char` is signed and would
    // fail the 0x20 test.
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7f);
  });
}

std::string lower(std::string_view text) {
  std::string out(text);
  // `std::tolower` is undefined for negative values other than EOF, hence the cast to `unsigned
  // char` first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // CR and LF are cut at the end only: " a b\r\n" gives "a b". The result is a view into the
  // caller's text and must not outlive it.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Overwrites a string's bytes, spare capacity included, before it is released.
void wipe_bytes(std::string& text) noexcept {
  // The whole capacity is cleared because bytes of an earlier, longer content can lie past the
  // current size. `explicit_bzero` is used since a plain `memset` before release may be optimised
  // away.
  if (text.capacity() > 0) explicit_bzero(text.data(), text.capacity());
  text.clear();
}

}  // namespace detail

namespace {

using detail::is_header_value;
using detail::is_token;
using detail::lower;
using detail::trim;
using detail::wipe_bytes;

// ---------------------------------------------------------------- helpers

std::uint64_t next_op() {
  static std::atomic<std::uint64_t> sequence{0};
  // `fetch_add` gives the old value, so the first number is 1 and 0, the initial `op_id_` of a
  // transfer, is never handed out. Relaxed order is enough: the numbers need only be unique, they
  // order no other memory.
  return sequence.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Takes the caller's handler with the executor it must complete on (the
// transport's strand when it has none).
template <class Signature, class Handler>
detail::Pending<Signature> make_pending(Handler handler, const detail::Strand& fallback) {
  // The executor must be read before the next line moves the handler away.
  asio::any_io_executor executor = asio::get_associated_executor(handler, fallback);
  return detail::Pending<Signature>(asio::any_completion_handler<Signature>(std::move(handler)), std::move(executor));
}

// A cancellation of the caller's operation abandons the transfer (on the
// strand). Installed on the type-erased handler's own slot: wrapping a handler
// takes over the slot it came with.
template <class Handler>
void watch_cancellation(Handler& handler, const std::shared_ptr<detail::Transfer>& transfer, std::uint64_t op) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  // A slot may only be assigned when it is connected; a caller without cancellation leaves it
  // unconnected.
  if (!slot.is_connected()) return;
  // The slot holds the transfer weakly, so an installed cancellation does not keep it alive, and
  // it keeps its own copy of the strand to post on even when the transfer is gone. The
  // cancellation type is ignored: each type cancels alike.
  slot.assign(
      [weak = std::weak_ptr<detail::Transfer>(transfer), strand = transfer->client()->strand(), op](asio::cancellation_type) {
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
      // After the hand-over below, the optional is still engaged with a moved-from string, so this
      // runs on that path too and clears whatever the move left in place.
      if (body) wipe_bytes(*body);
    }
  } wipe_unsent{body};
  if (!client) co_return std::unexpected(setup ? *setup : LauncherError::settings({}));
  // Checked before a transfer exists, so a refused request costs no work on the strand.
  if (!request.prepared()) co_return std::unexpected(LauncherError::bad_reply());
  auto transfer = std::make_shared<detail::Transfer>(std::move(client));
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code, Result<Response>)>(
      [](auto handler, std::shared_ptr<detail::Transfer> t, Request r, std::optional<Bytes> b) {
        const std::uint64_t op = next_op();
        // Copied out first, because `t` is moved into the posted function in the same call that
        // needs the strand.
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
        asio::post(strand, [t = std::move(t), op, l, h = std::move(pending)]() mutable { t->start_whole(op, l, std::move(h)); });
      },
      asio::use_awaitable, std::move(transfer), limit);
}

asio::awaitable<Result<Bytes>> do_get(std::shared_ptr<detail::Client> client, std::optional<LauncherError> setup, std::string url,
                                      std::uint64_t limit) {
  auto response = co_await do_send(std::move(client), std::move(setup), Request::get(std::move(url)), std::nullopt);
  if (!response) co_return std::unexpected(std::move(response).error());
  // Taken now, because `response` is moved into `read_body` next.
  const std::uint16_t status = response->status();
  // The body is read first: a refusal with a bad body gives the body's error.
  auto body = co_await read_body(std::move(*response), limit);
  if (!body) co_return std::unexpected(std::move(body).error());
  // Other success codes are refused as well: a 204 or 206 ends here even though its body was read
  // without error.
  if (status != 200) co_return std::unexpected(LauncherError::refused(refusal_text(status)));
  co_return std::move(*body);
}

void drop_transfer(std::shared_ptr<detail::Transfer> transfer) noexcept {
  // Null for a `Response` that was moved from: it has nothing left to drop.
  if (!transfer) return;
  // Posting can throw, and this runs from a destructor and a `noexcept` assignment, where an
  // escaping exception would end the program.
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
  // The value is checked before it is trimmed, so "abc\r\n" is refused rather than shortened to
  // "abc". Once `prepared_` is false, no later call sets it back.
  if (!is_token(name) || !is_header_value(value)) {
    prepared_ = false;
    return *this;
  }
  // Adding never replaces: the same name given twice is kept twice, in call order.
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
  // `header` stored its own copy, so this local one, token included, is wiped here; the stored one
  // is wiped by `~Request`.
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
  // Without this test, a self-assignment would drop the very transfer it should keep.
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
  // Only the wanted name is lowered, so the match relies on stored names being lower case already.
  // The view points into this response's headers and must not outlive them.
  for (const Header& h : headers_)
    if (h.name == wanted) return std::string_view(h.value);
  return std::nullopt;
}

asio::awaitable<Result<bool>> Response::next_chunk(Bytes& into, std::chrono::milliseconds deadline) {
  if (!transfer_) co_return std::unexpected(LauncherError::bad_reply());
  // The caller's storage goes to the transfer as `spare`, emptied but with its capacity kept.
  // `into` is cleared too, since a moved-from string has unspecified content; on an error the
  // caller thus finds it empty.
  Bytes spare = std::move(into);
  spare.clear();
  into.clear();
  // The pointer is copied, not moved, so the response still owns the transfer for the next call.
  auto chunk = co_await do_next_chunk(transfer_, std::move(spare), deadline);
  if (!chunk) co_return std::unexpected(std::move(chunk).error());
  into = std::move(*chunk);
  co_return !into.empty();
}

asio::awaitable<Result<Bytes>> read_body(Response response, std::uint64_t limit) {
  if (!response.transfer_) co_return std::unexpected(LauncherError::bad_reply());
  // `response` lives in this coroutine's frame until the read has ended; its destructor then drops
  // the transfer.
  co_return co_await do_read_whole(response.transfer_, limit);
}

// --------------------------------------------------------------------- Http

Http::Http(std::shared_ptr<detail::Client> client, std::optional<LauncherError> error)
    : client_(std::move(client)), error_(std::move(error)) {}

Http Http::make(asio::any_io_executor executor, Settings settings, bool bulk) {
  detail::global_init();
  auto client = std::make_shared<detail::Client>(std::move(executor), std::move(settings), bulk);
  // On failure the client is let go and only its text is kept; the null client is what makes
  // `do_send` return that error.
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
  // The client and the error are passed by value, so the awaitable does not depend on this `Http`
  // staying alive.
  return do_send(client_, error_, std::move(request), std::move(body));
}

asio::awaitable<Result<Bytes>> Http::get(std::string url, std::uint64_t limit) const {
  return do_get(client_, error_, std::move(url), limit);
}

std::uint64_t Http::connections_opened() const noexcept { return client_ ? client_->connections_opened() : 0; }

namespace detail {
std::atomic<std::size_t> clients_held{0};
std::atomic<std::size_t> transfers_held{0};
}  // namespace detail

using detail::clients_held;
using detail::transfers_held;

// Two separate loads, not one snapshot: the counts can belong to slightly different moments while
// clients or transfers come and go.
Http::Held Http::held() noexcept { return Held{clients_held.load(), transfers_held.load()}; }

}  // namespace launcher_lib::http
