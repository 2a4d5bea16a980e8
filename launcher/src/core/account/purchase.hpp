// The command `buy`: asks the site for a payment page for one pack on behalf
// of the signed-in player and opens it in the browser.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/startup/state.hpp"
#include "error/launcher_error.hpp"

namespace launcher_lib {

// Holds the main session slot across the request "achat": SignedOut without
// a session; after a 401 the slot is emptied and the SessionExpired error
// given. Once the address passed its check (and the slot is free again),
// logs "page de paiement ouverte" with the trimmed pack and hands the address
// to the system opener.
boost::asio::awaitable<error::Result<void>> buy(std::shared_ptr<LauncherState> state, std::string pack, bool terms);

}  // namespace launcher_lib
