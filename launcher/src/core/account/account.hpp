// The account commands of the page: `connect` (the sign-in, which fills both
// session slots), `restore` (the current profile, or null once signed out)
// and `disconnect` (the sign-out).
//
// Each slot's lock is held only to swap or take its content, or across one
// account request; never both slots at once. Requests to the test server's
// API are bounded (`beta_limit`); their failure never fails a command.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "api/api.hpp"
#include "api/secret.hpp"
#include "core/startup/state.hpp"
#include "error/launcher_error.hpp"

namespace launcher_lib {

// Each request to the test server's API in the account commands.
inline constexpr std::chrono::milliseconds kBetaRequestLimit{4'000};

using ProfileReply = error::Result<nlohmann::ordered_json>;

// The test-server sign-in of `connect`: a session, or none when the server
// refused (DEBUG "serveur de test : pas de session" with `error`) or did not
// answer within the limit (DEBUG "serveur de test : sans réponse").
boost::asio::awaitable<std::optional<api::Session>> beta_connect(const LauncherState& state, std::string_view username,
                                                                 std::string_view password,
                                                                 std::chrono::milliseconds limit = kBetaRequestLimit);

// `connect`: signs in with the trimmed user name and the password (wiped
// before the reply, on every path), replaces the sessions of both slots and
// signs the replaced ones out; replies the profile, whose `beta` says whether
// a test-server session was opened.
boost::asio::awaitable<ProfileReply> connect(std::shared_ptr<LauncherState> state, std::string username, api::Secret password,
                                             bool remember, std::chrono::milliseconds beta_limit = kBetaRequestLimit);

// `restore`: the profile of the main session (null when there is none or the
// site no longer accepts it), with `beta` true when the test server accepted
// its session during this call.
boost::asio::awaitable<ProfileReply> restore(std::shared_ptr<LauncherState> state,
                                             std::chrono::milliseconds beta_limit = kBetaRequestLimit);

// `disconnect`: empties both slots, then signs out of the test server (within
// the limit, outcome ignored) and of the site, whose failure is the reply.
boost::asio::awaitable<error::Result<void>> disconnect(std::shared_ptr<LauncherState> state,
                                                       std::chrono::milliseconds beta_limit = kBetaRequestLimit);

}  // namespace launcher_lib
