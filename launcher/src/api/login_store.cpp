#include "api/login_store.hpp"

#include <memory>
#include <utility>

#include "runtime/blocking.hpp"

namespace launcher_lib {

boost::asio::awaitable<bool> save_login(api::Secret token, std::string username, bool test_server) {
  // Shared with the task, so the token is wiped wherever it is released, even
  // when the blocking call never runs.
  auto secret = std::make_shared<api::Secret>(std::move(token));
  // Named, not a temporary of the co_await expression: g++ 12 may destroy
  // such temporaries twice.
  auto work = [secret, username = std::move(username), test_server]() mutable {
    (void)test_server;
    secret->clear();
    username.clear();
    return false;
  };
  auto kept = co_await runtime::blocking(std::move(work));
  co_return kept.value_or(false);
}

boost::asio::awaitable<void> forget_login(bool test_server) {
  auto work = [test_server] { (void)test_server; };
  auto done = co_await runtime::blocking(std::move(work));
  (void)done;  // a failure of the task is ignored
}

boost::asio::awaitable<std::optional<StoredLogin>> load_login(bool test_server) {
  auto work = [test_server]() -> std::optional<StoredLogin> {
    (void)test_server;
    return std::nullopt;
  };
  auto loaded = co_await runtime::blocking(std::move(work));
  if (!loaded) co_return std::nullopt;
  co_return std::move(*loaded);
}

}  // namespace launcher_lib
