// The client of the site's launcher API (the main site's and the test
// server's, which speak the same protocol).
//
// An `Api` is a value: a handle on the shared HTTPS client and the API's base
// address. It holds no session; the token travels with each call. Making one
// sends nothing. Operations never log and never retry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "api/account.hpp"
#include "api/secret.hpp"
#include "error/launcher_error.hpp"
#include "http/http.hpp"

namespace launcher_lib::api {

using error::LauncherError;
using error::Result;
using http::Bytes;

// Every reply body is read whole, at most this many bytes.
inline constexpr std::uint64_t kReplyLimit = 16'384;
// Joined between the base address and the operation's path.
inline constexpr std::string_view kApiPrefix = "/api/lanceur/";

// Operation paths.
inline constexpr std::string_view kLoginPath = "connexion";
inline constexpr std::string_view kAccountPath = "compte";
inline constexpr std::string_view kLogoutPath = "deconnexion";
// The ticket paths of the seats.
inline constexpr std::string_view kTicketPath = "ticket";
inline constexpr std::string_view kModeratorTicketPath = "ticket-moderation";
inline constexpr std::string_view kAnimatorTicketPath = "ticket-animation";
// A play ticket: exactly this many hexadecimal digits.
inline constexpr std::size_t kTicketLength = 64;

// The reply of a sign-in: {"token", "username"} or [token, username]. The
// token is the server's secret, only ever sent back to it.
struct Session {
  Secret token;
  std::string username;
};

// The sign-in request body, {"username":...,"password":...}: compact, keys in
// this order, texts with JSON escaping. Built in one buffer of its final size,
// so no copy of the password is left in released memory.
Bytes login_body(std::string_view username, std::string_view password);

// True for exactly 64 characters, each a hexadecimal digit of either case.
bool is_ticket(std::string_view text) noexcept;

class Api {
public:
  // Cannot fail and sends nothing; a client that failed its set-up makes every
  // request fail with its set-up error.
  Api(http::Http http, std::string base, std::uint64_t reply_limit = kReplyLimit);

  // The checked form: a client holding its set-up failure gives a copy of that
  // error (a `Settings` error) instead of an `Api`.
  static Result<Api> make(const http::Http& http, std::string base);

  const http::Http& http() const noexcept { return http_; }
  const std::string& base() const noexcept { return base_; }

  // POST of `body` (JSON) to base + "/api/lanceur/" + path, with the bearer
  // token when one is given. The reply body when the status is 2xx, else the
  // refusal as `Refused`, or `SessionExpired` for a 401 on a request that
  // carried a token. The token must stay alive until the operation ends.
  boost::asio::awaitable<Result<Bytes>> request(std::string_view path, Bytes body, std::optional<std::string_view> token) const;

  // The sign-in ("connexion", no token). The texts are only read. The request
  // body is wiped when the request ends, fails or is abandoned.
  boost::asio::awaitable<Result<Session>> login(std::string_view username, std::string_view password) const;

  // The account of the session ("compte").
  boost::asio::awaitable<Result<Account>> account(std::string_view token) const;

  // A play ticket from one of the ticket paths: 64 hexadecimal digits as
  // received; anything else is BadReply (and wiped).
  boost::asio::awaitable<Result<Secret>> ticket(std::string_view path, std::string_view token) const;

  // The sign-out ("deconnexion", body "{}", with the token). Any 2xx status is
  // success; the reply body is dropped unread.
  boost::asio::awaitable<Result<void>> logout(std::string_view token) const;

private:
  http::Http http_;
  std::string base_;
  std::uint64_t reply_limit_;
};

// The text of a refusal: the "message" of the reply when the body is a
// refusal record, else "Le serveur a refusé la demande ({code} {reason})."
std::string refusal_text(std::uint16_t status, std::string_view body);

}  // namespace launcher_lib::api
