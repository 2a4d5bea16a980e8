// The content of a session slot of the application state, and the step that
// empties a slot whose session the server no longer accepts.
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

// Empties a slot after the server refused its session (a 401): the session is
// taken out and released, its token wiped, and the stored copy deleted when
// the session was remembered (`test_server`: the slot of the test server's
// API). The caller holds the slot's lock. Sends nothing, logs nothing, cannot
// fail; an empty slot is left as it is.
boost::asio::awaitable<void> forget_session(std::optional<OpenSession>& slot, bool test_server);

}  // namespace launcher_lib
