#include "core/account/purchase.hpp"

#include <utility>

#include "api/api.hpp"
#include "api/session.hpp"
#include "core/log.hpp"
#include "feed/clip.hpp"
#include "shop/purchase.hpp"

namespace launcher_lib {

using error::LauncherError;

boost::asio::awaitable<error::Result<void>> buy(std::shared_ptr<LauncherState> state, std::string pack, bool terms) {
  std::string address;
  {
    auto guard = co_await state->session.lock.lock();
    if (!state->session.session) co_return std::unexpected(LauncherError::signed_out());
    auto api = api::Api::make(state->http, state->endpoints.api);
    if (!api) co_return std::unexpected(std::move(api).error());
    auto request = shop::checkout(std::move(*api), shop::purchase_body(pack, terms), state->session.session->token.view());
    auto page = co_await std::move(request);
    if (!page) {
      if (page.error().variant() == LauncherError::Variant::SessionExpired) {
        auto forget = forget_session(state->session.session, false);
        co_await std::move(forget);
      }
      co_return std::unexpected(std::move(page).error());
    }
    address = std::move(*page);
  }
  logger()->info("page de paiement ouverte pack={}", trim_white_space(pack));
  co_return state->opener()(open_command(std::move(address)));
}

}  // namespace launcher_lib
