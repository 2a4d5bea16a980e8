/*
 * Turns a document and its base into a GET over the shared client, and a failed reply into null.
 */
#include "feed/fetch.hpp"

#include <utility>

namespace launcher_lib::feed {

std::string address(std::string_view base, const Document& document) {
  std::string url;
  url.reserve(base.size() + 1 + document.path.size());
  url.append(base).append("/").append(document.path);
  return url;
}

// The parameters are taken by value so that they live in the coroutine's frame across the wait.
boost::asio::awaitable<Result<http::Bytes>> fetch(http::Http http, std::string base, Document document) {
  if (const auto& failed = http.setup_error()) co_return std::unexpected(*failed);
  std::string url = address(base, document);
  co_return co_await http.get(std::move(url), document.limit);
}

Json reply_or_null(Result<Json> reply, std::string_view message, spdlog::logger& log) {
  if (reply) return std::move(*reply);
  log.debug("{} error={}", message, reply.error().fmt());
  return Json(nullptr);
}

}  // namespace launcher_lib::feed
