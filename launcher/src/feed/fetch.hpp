// What the site feeds share: their documents' addresses and size limits, the
// fetch, the strict reading of a body, and the quiet failure of the feeds
// that answer null.
//
// Nothing is cached and nothing is locked: every call fetches its document
// afresh over the shared client, beside any other command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <spdlog/logger.h>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/json_reader.hpp"
#include "error/launcher_error.hpp"
#include "http/http.hpp"

namespace launcher_lib::feed {

using error::LauncherError;
using error::Result;
using Json = nlohmann::ordered_json;

// One published document: its path under its base and its body limit.
struct Document {
  std::string_view path;
  std::uint64_t limit;
};

// Under the site's address.
inline constexpr Document kNews{"nouvelles.json", 65'536};
inline constexpr Document kPlaylist{"musique.json", 16'384};
// Under the API's address.
inline constexpr Document kShop{"api/eclats/packs", 16'384};
inline constexpr Document kWorld{"api/monde", 32'768};
inline constexpr Document kVoters{"api/votes/classement", 32'768};

// The base (never ending with "/"), one "/" and the document's path.
std::string address(std::string_view base, const Document& document);

// The whole body of the document when the reply is a 200 within its limit.
// A client that failed its set-up gives a copy of that error and sends
// nothing; every other failure is `Http::get`'s.
boost::asio::awaitable<Result<http::Bytes>> fetch(http::Http http, std::string base, Document document);

// The body read as a T by the strict reader; any fault is BadReply, the
// reader's own text dropped.
template <class T>
Result<T> read(std::string_view body) {
  auto value = common::json::read<T>(body);
  if (!value) return std::unexpected(LauncherError::bad_reply());
  return std::move(*value);
}

// The page's reply from a fetched body: read by `parse`, written by `write`;
// or the first failure.
template <class Parse, class Write>
Result<Json> reply(Result<http::Bytes> body, Parse&& parse, Write&& write) {
  if (!body) return std::unexpected(std::move(body).error());
  auto value = parse(*body);
  if (!value) return std::unexpected(std::move(value).error());
  return write(*value);
}

// For the feeds that keep their failures from the page: the reply, or null
// after a DEBUG event "{message} error={display text}".
Json reply_or_null(Result<Json> reply, std::string_view message, spdlog::logger& log);

}  // namespace launcher_lib::feed
