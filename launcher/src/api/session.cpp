#include "api/session.hpp"

#include <utility>

#include "api/login_store.hpp"

namespace launcher_lib {

boost::asio::awaitable<void> forget_session(std::optional<OpenSession>& slot, bool test_server) {
  std::optional<OpenSession> session = std::exchange(slot, std::nullopt);
  if (!session) co_return;
  const bool remembered = session->remembered;
  session.reset();  // the token is wiped here
  if (remembered) co_await forget_login(test_server);
}

}  // namespace launcher_lib
