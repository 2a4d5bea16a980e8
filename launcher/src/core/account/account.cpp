#include "core/account/account.hpp"

#include <utility>

#include "api/login_store.hpp"
#include "api/session.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "runtime/timer.hpp"

namespace launcher_lib {

namespace asio = boost::asio;
using error::LauncherError;

namespace {

// Puts `session` in the slot and gives what the slot held; the lock is held
// for the swap only.
asio::awaitable<std::optional<OpenSession>> swap_slot(SessionSlot& slot, std::optional<OpenSession> session) {
  auto guard = co_await slot.lock.lock();
  co_return std::exchange(slot.session, std::move(session));
}

// The session a store load gives, as a slot holds it.
asio::awaitable<void> load_into(std::optional<OpenSession>& slot, bool test_server) {
  auto loaded = co_await load_login(test_server);
  if (loaded) slot = OpenSession{std::move(loaded->token), std::move(loaded->username), true};
}

// Hands a copy to the store when asked to remember, else tells it to forget;
// gives the session's `remembered`.
asio::awaitable<bool> store_session(const api::Session& session, bool remember, bool test_server) {
  if (remember) {
    auto saving = save_login(session.token.clone(), session.username, test_server);
    co_return co_await std::move(saving);
  }
  co_await forget_login(test_server);
  co_return false;
}

}  // namespace

asio::awaitable<std::optional<api::Session>> beta_connect(const LauncherState& state, std::string_view username,
                                                          std::string_view password, std::chrono::milliseconds limit) {
  auto api = api::Api::make(state.http, state.endpoints.beta_api);
  if (!api) {
    logger()->debug("serveur de test : pas de session error={}", text::log_safe(api.error().fmt()));
    co_return std::nullopt;
  }
  auto login = api->login(username, password);
  auto reply = co_await runtime::timeout(limit, std::move(login));
  if (!reply) {
    logger()->debug("serveur de test : sans réponse");
    co_return std::nullopt;
  }
  if (!*reply) {
    logger()->debug("serveur de test : pas de session error={}", text::log_safe(reply->error().fmt()));
    co_return std::nullopt;
  }
  co_return std::move(**reply);
}

asio::awaitable<ProfileReply> connect(std::shared_ptr<LauncherState> state, std::string username, api::Secret password,
                                      bool remember, std::chrono::milliseconds beta_limit) {
  auto api = api::Api::make(state->http, state->endpoints.api);
  if (!api) co_return std::unexpected(std::move(api).error());  // the password goes with this frame, wiped
  const std::string name(text::trim_white_space(username));

  auto login = api->login(name, password.view());
  auto signed_in = co_await std::move(login);
  if (!signed_in) co_return std::unexpected(std::move(signed_in).error());
  api::Session session = std::move(*signed_in);

  auto asking = api->account(session.token.view());
  auto account = co_await std::move(asking);
  std::optional<api::Session> beta;
  if (account && (account->moderator || account->animator)) {
    auto beta_signing = beta_connect(*state, name, password.view(), beta_limit);
    beta = co_await std::move(beta_signing);
  }
  password.clear();
  // The new session goes unused: released (wiped) with this frame, no sign-out.
  if (!account) co_return std::unexpected(std::move(account).error());

  auto storing = store_session(session, remember, false);
  const bool remembered = co_await std::move(storing);
  auto swapping = swap_slot(state->session, OpenSession{std::move(session.token), std::move(session.username), remembered});
  std::optional<OpenSession> replaced = co_await std::move(swapping);
  if (replaced) {
    auto leaving = api->logout(replaced->token.view());
    (void)co_await std::move(leaving);
    replaced.reset();
  }

  account->beta = beta.has_value();
  std::optional<OpenSession> beta_open;
  if (beta) {
    auto beta_storing = store_session(*beta, remember, true);
    const bool beta_remembered = co_await std::move(beta_storing);
    beta_open = OpenSession{std::move(beta->token), std::move(beta->username), beta_remembered};
    beta.reset();
  } else {
    co_await forget_login(true);
  }
  auto beta_swapping = swap_slot(state->beta_session, std::move(beta_open));
  std::optional<OpenSession> beta_replaced = co_await std::move(beta_swapping);
  if (beta_replaced) {
    if (auto beta_api = api::Api::make(state->http, state->endpoints.beta_api)) {
      auto leaving = beta_api->logout(beta_replaced->token.view());
      (void)co_await runtime::timeout(beta_limit, std::move(leaving));
    }
    beta_replaced.reset();
  }

  logger()->info("compte connecté compte={} remembered={} beta={}", text::log_safe(account->username), remembered, account->beta);
  co_return account->serialize();
}

asio::awaitable<ProfileReply> restore(std::shared_ptr<LauncherState> state, std::chrono::milliseconds beta_limit) {
  auto api = api::Api::make(state->http, state->endpoints.api);
  if (!api) co_return std::unexpected(std::move(api).error());

  std::optional<api::Account> account;
  {
    SessionSlot& slot = state->session;
    auto guard = co_await slot.lock.lock();
    if (!slot.session) co_await load_into(slot.session, false);
    if (!slot.session) co_return nlohmann::ordered_json(nullptr);
    auto asking = api->account(slot.session->token.view());
    auto reply = co_await std::move(asking);
    if (!reply) {
      if (reply.error().variant() != LauncherError::Variant::SessionExpired) co_return std::unexpected(std::move(reply).error());
      co_await forget_session(slot.session, false);
      co_return nlohmann::ordered_json(nullptr);
    }
    account = std::move(*reply);
  }

  bool beta = false;
  if (auto beta_api = api::Api::make(state->http, state->endpoints.beta_api)) {
    SessionSlot& slot = state->beta_session;
    auto guard = co_await slot.lock.lock();
    if (!slot.session) co_await load_into(slot.session, true);
    if (slot.session) {
      auto asking = beta_api->account(slot.session->token.view());
      auto reply = co_await runtime::timeout(beta_limit, std::move(asking));
      if (reply && *reply) {
        beta = true;
      } else if (reply && reply->error().variant() == LauncherError::Variant::SessionExpired) {
        co_await forget_session(slot.session, true);
      }
    }
  }
  account->beta = beta;
  co_return account->serialize();
}

asio::awaitable<error::Result<void>> disconnect(std::shared_ptr<LauncherState> state, std::chrono::milliseconds beta_limit) {
  auto taking = swap_slot(state->session, std::nullopt);
  std::optional<OpenSession> main = co_await std::move(taking);
  auto beta_taking = swap_slot(state->beta_session, std::nullopt);
  std::optional<OpenSession> beta = co_await std::move(beta_taking);
  co_await forget_login(false);
  co_await forget_login(true);

  if (beta) {
    if (auto beta_api = api::Api::make(state->http, state->endpoints.beta_api)) {
      auto leaving = beta_api->logout(beta->token.view());
      (void)co_await runtime::timeout(beta_limit, std::move(leaving));
    }
    beta.reset();
  }
  if (!main) co_return error::Result<void>{};
  auto api = api::Api::make(state->http, state->endpoints.api);
  if (!api) co_return std::unexpected(std::move(api).error());
  auto leaving = api->logout(main->token.view());
  auto left = co_await std::move(leaving);
  main.reset();
  co_return left;
}

}  // namespace launcher_lib
