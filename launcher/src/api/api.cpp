#include "api/api.hpp"

#include <string>
#include <tuple>
#include <utility>

#include "common/json_reader.hpp"

namespace launcher_lib::api {

namespace {

// The error reply of the API: {"message": text} or [text].
struct Refusal {
  std::string message;
};

}  // namespace
}  // namespace launcher_lib::api

template <>
struct common::json::Schema<launcher_lib::api::Refusal> {
  static constexpr std::string_view name = "Refusal";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{field("message", &launcher_lib::api::Refusal::message)};
};

namespace launcher_lib::api {

namespace asio = boost::asio;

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

asio::awaitable<Result<Bytes>> Api::request(std::string_view path, Bytes body,
                                            std::optional<std::string_view> token) const {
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

asio::awaitable<Result<void>> Api::logout(std::string_view token) const {
  auto sending = request(kLogoutPath, Bytes("{}"), token);
  auto reply = co_await std::move(sending);
  if (!reply) co_return std::unexpected(std::move(reply).error());
  co_return Result<void>{};
}

}  // namespace launcher_lib::api
