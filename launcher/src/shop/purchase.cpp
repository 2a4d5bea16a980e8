#include "shop/purchase.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "feed/clip.hpp"
#include "feed/fetch.hpp"

template <>
struct common::json::Schema<launcher_lib::api::CheckoutPage> {
  static constexpr std::string_view name = "CheckoutPage";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{field("url", &launcher_lib::api::CheckoutPage::url)};
};

namespace launcher_lib::shop {

bool is_payment_address(std::string_view url) noexcept {
  if (url.size() < 8 || !url.starts_with("https://") || url.size() > kPaymentAddressMax) return false;
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x21 || c > 0x7E) return false;
    switch (c) {
      case '"':
      case '\'':
      case '<':
      case '>':
      case '\\':
      case '^':
      case '`':
      case '{':
      case '|':
      case '}': return false;
      default: break;
    }
  }
  return true;
}

std::string purchase_body(std::string_view pack, bool terms) {
  nlohmann::ordered_json body = {{"pack", std::string(trim_white_space(pack))}, {"terms", terms}};
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

boost::asio::awaitable<Result<std::string>> checkout(api::Api api, std::string body, std::string_view token) {
  auto reply = co_await api.request(kPurchasePath, std::move(body), token);
  if (!reply) co_return std::unexpected(std::move(reply).error());
  auto page = feed::read<api::CheckoutPage>(*reply);
  if (!page) co_return std::unexpected(std::move(page).error());
  if (!is_payment_address(page->url)) co_return std::unexpected(error::LauncherError::bad_reply());
  co_return std::move(page->url);
}

}  // namespace launcher_lib::shop
