// The remembered sign-in store. It keeps nothing: no session survives the end
// of the process. The operations still run on the blocking pool, where a
// store that keeps sessions would do its work; a failure of that task counts
// as "not kept", "nothing" and "none".
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "api/secret.hpp"

namespace launcher_lib {

// A session as the store keeps it: the token and the user name.
struct StoredLogin {
  api::Secret token;
  std::string username;
};

// Offers a copy of a session for keeping (`test_server`: the test server's
// session rather than the site's). The token's bytes are zeroed before its
// memory is released. Always gives false: nothing is kept.
boost::asio::awaitable<bool> save_login(api::Secret token, std::string username, bool test_server);

// Forgets the kept session of that server: there is none.
boost::asio::awaitable<void> forget_login(bool test_server);

// The kept session of that server: always none.
boost::asio::awaitable<std::optional<StoredLogin>> load_login(bool test_server);

}  // namespace launcher_lib
