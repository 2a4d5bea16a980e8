#include "api/api.hpp"

#include <string>
#include <tuple>
#include <utility>

#include "api/secret.hpp"
#include "common/json_reader.hpp"
#include "common/json_writer.hpp"

namespace launcher_lib::api {

namespace {

// The error reply of the API: {"message": text} or [text].
struct Refusal {
  std::string message;
};

// The sign-in reply as read; the token moves into a `Secret` at once.
struct SessionFields {
  std::string token;
  std::string username;
  ~SessionFields() { wipe(token); }  // also a record the reader dropped half read
};

// The reply of a ticket path: {"ticket": text} or [text].
struct TicketFields {
  std::string ticket;
  ~TicketFields() { wipe(ticket); }
};

}  // namespace
}  // namespace launcher_lib::api

template <>
struct common::json::Schema<launcher_lib::api::Refusal> {
  static constexpr std::string_view name = "Refusal";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{field("message", &launcher_lib::api::Refusal::message)};
};

template <>
struct common::json::Schema<launcher_lib::api::SessionFields> {
  static constexpr std::string_view name = "Session";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{field("token", &launcher_lib::api::SessionFields::token),
                                            field("username", &launcher_lib::api::SessionFields::username)};
};

template <>
struct common::json::Schema<launcher_lib::api::TicketFields> {
  static constexpr std::string_view name = "TicketReply";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{field("ticket", &launcher_lib::api::TicketFields::ticket)};
};

namespace launcher_lib::api {

namespace asio = boost::asio;

namespace {

// The length of a text written as a JSON string (`common::append_json_string`),
// quotes included.
std::size_t json_string_size(std::string_view text) noexcept {
  std::size_t size = 2;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
      size += 2;
    else if (byte < 0x20)
      size += 6;
    else
      size += 1;
  }
  return size;
}

constexpr std::string_view kUsernameKey = "{\"username\":";
constexpr std::string_view kPasswordKey = ",\"password\":";

}  // namespace

Bytes login_body(std::string_view username, std::string_view password) {
  Bytes body;
  body.reserve(kUsernameKey.size() + json_string_size(username) + kPasswordKey.size() + json_string_size(password) + 1);
  body += kUsernameKey;
  common::append_json_string(body, username);
  body += kPasswordKey;
  common::append_json_string(body, password);
  body += '}';
  return body;
}

bool is_ticket(std::string_view text) noexcept {
  if (text.size() != kTicketLength) return false;
  for (const char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool lower = c >= 'a' && c <= 'f';
    const bool upper = c >= 'A' && c <= 'F';
    if (!digit && !lower && !upper) return false;
  }
  return true;
}

Api::Api(http::Http http, std::string base, std::uint64_t reply_limit)
    : http_(std::move(http)), base_(std::move(base)), reply_limit_(reply_limit) {}

Result<Api> Api::make(const http::Http& http, std::string base) {
  if (const auto& failure = http.setup_error()) return std::unexpected(*failure);
  return Api(http, std::move(base));
}

std::string refusal_text(std::uint16_t status, std::string_view body) {
  if (auto refusal = common::json::read<Refusal>(body)) return std::move(refusal->message);
  std::string text = "Le serveur a refusé la demande (";
  text += std::to_string(status);
  text += ' ';
  text += http::reason_phrase(status);
  text += ").";
  return text;
}

asio::awaitable<Result<Bytes>> Api::request(std::string_view path, Bytes body, std::optional<std::string_view> token) const {
  std::string url = base_;
  url += kApiPrefix;
  url += path;
  http::Request request = http::Request::post(std::move(url));
  request.header("accept", "application/json").header("content-type", "application/json");
  if (token) request.bearer(*token);

  std::optional<Bytes> payload(std::move(body));
  auto sending = http_.send(std::move(request), std::move(payload));
  auto response = co_await std::move(sending);
  if (!response) co_return std::unexpected(std::move(response).error());
  const std::uint16_t status = response->status();
  // The body is read whatever the status: a refusal's body says why.
  auto reading = http::read_body(std::move(*response), reply_limit_);
  auto reply = co_await std::move(reading);
  if (!reply) co_return std::unexpected(std::move(reply).error());
  if (status >= 200 && status <= 299) co_return std::move(*reply);

  std::string text = refusal_text(status, *reply);
  if (status == 401 && token) co_return std::unexpected(LauncherError::session_expired(std::move(text)));
  co_return std::unexpected(LauncherError::refused(std::move(text)));
}

asio::awaitable<Result<Session>> Api::login(std::string_view username, std::string_view password) const {
  // The request owns the body and wipes it on every path, abandonment
  // included (the transport's rule for request bodies).
  auto sending = request(kLoginPath, login_body(username, password), std::nullopt);
  auto reply = co_await std::move(sending);
  if (!reply) co_return std::unexpected(std::move(reply).error());
  auto fields = common::json::read<SessionFields>(*reply);
  wipe(*reply);  // the reply holds the token too
  if (!fields) co_return std::unexpected(LauncherError::bad_reply());
  co_return Session{Secret(std::move(fields->token)), std::move(fields->username)};
}

asio::awaitable<Result<Account>> Api::account(std::string_view token) const {
  auto sending = request(kAccountPath, Bytes("{}"), token);
  auto reply = co_await std::move(sending);
  if (!reply) co_return std::unexpected(std::move(reply).error());
  auto account = Account::read(*reply);
  if (!account) co_return std::unexpected(LauncherError::bad_reply());
  co_return std::move(*account);
}

asio::awaitable<Result<Secret>> Api::ticket(std::string_view path, std::string_view token) const {
  auto sending = request(path, Bytes("{}"), token);
  auto reply = co_await std::move(sending);
  if (!reply) co_return std::unexpected(std::move(reply).error());
  auto fields = common::json::read<TicketFields>(*reply);
  wipe(*reply);  // the reply holds the ticket too
  if (!fields) co_return std::unexpected(LauncherError::bad_reply());
  Secret ticket(std::move(fields->ticket));
  if (!is_ticket(ticket.view())) co_return std::unexpected(LauncherError::bad_reply());  // wiped on release
  co_return ticket;
}

asio::awaitable<Result<void>> Api::logout(std::string_view token) const {
  auto sending = request(kLogoutPath, Bytes("{}"), token);
  auto reply = co_await std::move(sending);
  if (!reply) co_return std::unexpected(std::move(reply).error());
  co_return Result<void>{};
}

}  // namespace launcher_lib::api
