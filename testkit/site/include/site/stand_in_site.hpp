// The stand-in site: the site's launcher API and the test server's API (the
// same protocol, under "/beta" of the same server) on a `TestServer` on
// loopback. Tests run it in-process over TLS; the demo program serves it over
// plain HTTP.
//
//   site::StandInSite site({.tls = &ca});
//   Endpoints{..., .api = site.api(), .beta_api = site.beta_api(), ...}
//   site.fault(site::Side::Beta, "connexion", handlers::no_reply());
//   site.expire_sessions(site::Side::Main);
//
// Accounts sign in with their name (any letter case) and password and get a
// session token; "compte" gives the account record, the ticket paths a
// one-time ticket of 64 hexadecimal digits (recorded: its path, length and
// SHA-256, never the ticket), "deconnexion" ends the session. An unknown or
// expired token gets 401. The test server's API signs in only accounts with a
// moderator or animator seat. Faults replace the reply of one path.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/test_server.hpp"

namespace launcher_lib::testing::site {

// Which API: the site's, or the test server's under "/beta".
enum class Side { Main, Beta };

inline constexpr std::string_view kBetaPrefix = "/beta";
inline constexpr std::string_view kApiPrefix = "/api/lanceur/";

struct Account {
  std::string username;  // as the site spells it
  std::string password;
  std::optional<std::uint64_t> eclats;
  std::string vip_json = "null";         // the "vip" value as written in the reply
  std::optional<std::string> moderator;  // the seat's character
  std::optional<std::string> animator;
};

// The demo accounts: a player, and a moderator who is also an animator.
Account demo_player();
Account demo_moderator();

// What the site recorded of one ticket it issued.
struct IssuedTicket {
  Side side = Side::Main;
  std::string path;  // "ticket", "ticket-moderation" or "ticket-animation"
  std::string username;
  std::size_t length = 0;
  std::string sha256;  // of the ticket and a line feed, as the client reads it
};

// The SHA-256 of the bytes, 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Scripted replies of the faults a test plays.
namespace faults {
// {"message": text} with the status.
Handler refusal(unsigned status, std::string message);
// [text] with the status.
Handler refusal_list(unsigned status, std::string message);
// An HTML error page with the status.
Handler error_page(unsigned status);
// A JSON body of exactly `size` bytes (a refusal's message padded with "x").
Handler body_of_size(unsigned status, std::size_t size);
// The reply after `delay` (past a client's bound when the bound is shorter).
Handler late(std::chrono::steady_clock::duration delay, Reply reply);
// Accepts the request and never answers.
Handler silent();
}  // namespace faults

class StandInSite {
public:
  struct Options {
    const TestCa* tls = nullptr;  // HTTPS with this CA's certificate, else plain HTTP
    std::uint16_t port = 0;       // 0: a free port
    std::vector<Account> accounts = {demo_player(), demo_moderator()};
    // Put before every token's random part, so a test can look for tokens.
    std::string token_prefix;
    // Hexadecimal digits that begin every ticket (at most 64).
    std::string ticket_prefix;
  };

  StandInSite();
  explicit StandInSite(Options options);
  StandInSite(const StandInSite&) = delete;
  StandInSite& operator=(const StandInSite&) = delete;

  // The server itself: its request log, and `route` for more documents.
  TestServer& server() noexcept { return server_; }
  const TestServer& server() const noexcept { return server_; }
  void route(std::string path, Handler handler) { server_.route(std::move(path), std::move(handler)); }

  // The site's address (also its API's) and the test server's API address.
  std::string site() const { return server_.url(""); }
  std::string api() const { return server_.url(""); }
  std::string beta_api() const { return server_.url(kBetaPrefix); }

  // Replaces the reply of one API path ("connexion", "compte", ...) of one side.
  void fault(Side side, std::string_view path, Handler handler);
  void clear_faults();

  // Ends every session of a side: their tokens then get 401.
  void expire_sessions(Side side);
  // The open sessions of a side.
  std::size_t open_sessions(Side side) const;
  // Whether a token is an open session (of either side).
  bool is_open(std::string_view token) const;
  // Tokens given so far, in order (tests look for them where they must not be).
  std::vector<std::string> issued_tokens() const;
  std::vector<IssuedTicket> issued_tickets() const;
  // Every ticket text issued, for the tests that look for leaks.
  std::vector<std::string> ticket_texts() const;

  struct Shared;  // the API's state, shared with the handlers

private:
  std::shared_ptr<Shared> shared_;
  TestServer server_;
};

}  // namespace launcher_lib::testing::site
