// The content of a session slot of the application state.
#pragma once

#include <string>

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

}  // namespace launcher_lib
