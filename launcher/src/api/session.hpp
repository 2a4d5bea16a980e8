// The content of a session slot of the application state, and the step that
// empties a slot whose session the server refused.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "api/secret.hpp"

namespace launcher_lib {

// An open session on one of the site's APIs. The token is the bearer token of
// the sign-in reply; its bytes are wiped whenever the session is released.
struct OpenSession {
  api::Secret token;
  std::string username;
  // A copy was handed to the remembered sign-in store and the store kept it.
  bool remembered = false;
};

// Empties a slot after the server refused its session with 401; the caller
// holds the slot's lock (`test_server`: the test server's slot). The token is
// wiped as the session is released; a remembered session's stored copy is
// then forgotten. Sends nothing, logs nothing, cannot fail.
boost::asio::awaitable<void> forget_session(std::optional<OpenSession>& slot, bool test_server);

}  // namespace launcher_lib
