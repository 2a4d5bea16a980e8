// The remembered sign-in store. It keeps nothing: no session survives the end
// of the process. The operations still run on the blocking pool, where a
// store that keeps sessions would do its work.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

namespace launcher_lib {

// Offers a session for keeping (`test_server`: the test server's session
// rather than the site's). The token's bytes, spare capacity included, are
// zeroed before its memory is released. Always gives false: nothing is kept.
boost::asio::awaitable<bool> save_login(std::string token, std::string username, bool test_server);

// Forgets the kept session of that server: there is none.
boost::asio::awaitable<void> forget_login(bool test_server);

}  // namespace launcher_lib
