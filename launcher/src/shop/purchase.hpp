// The purchase's exchange with the site: the request "achat" for one pack,
// and the payment page's address it answers, checked before anything opens it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "api/api.hpp"
#include "error/launcher_error.hpp"

namespace launcher_lib::api {

// The reply of "achat".
struct CheckoutPage {
  std::string url;
};

}  // namespace launcher_lib::api

namespace launcher_lib::shop {

using error::Result;

inline constexpr std::string_view kPurchasePath = "achat";
inline constexpr std::size_t kPaymentAddressMax = 2'000;

// An address the browser may be given: "https://" then printable ASCII, at
// most 2,000 bytes, none of " ' < > \ ^ ` { | }. Not parsed further.
bool is_payment_address(std::string_view url) noexcept;

// {"pack":…,"terms":…}: the pack identifier trimmed of white space, the
// terms as given.
std::string purchase_body(std::string_view pack, bool terms);

// Sends "achat" with the body and the session's token (alive until the
// request ends) and gives the payment page's checked address. The request's
// errors pass unchanged (SessionExpired for a 401); a reply that is not a
// CheckoutPage, or an address the rule refuses, is BadReply.
boost::asio::awaitable<Result<std::string>> checkout(api::Api api, std::string body, std::string_view token);

}  // namespace launcher_lib::shop
