/*
 * Answers the launcher's API requests from accounts, sessions and tickets held in memory. The
 * constructor routes each API path, once per side, to a coroutine that first looks for a scripted
 * fault and otherwise hands the request to the shared state, which checks the bearer token and
 * builds the JSON reply. A client has to sign in before the other paths give it anything but 401.
 * Handlers and the test's own calls meet in one state object guarded by a single mutex, so a test
 * can change faults or end sessions while requests are being served.
 */
#include "site/stand_in_site.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <string>
#include <utility>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <nlohmann/json.hpp>

namespace launcher_lib::testing::site {

namespace {

using Json = nlohmann::ordered_json;

// Gives two digits per byte, high half first: byte 0xA7 becomes "a7", so 32 bytes make 64 digits.
std::string random_hex(std::size_t bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1) {
    throw std::runtime_error("RAND_bytes failed");
  }
  std::string out;
  out.reserve(bytes * 2);
  for (const char c : raw) {
    // Plain char may be signed; without the cast a byte of 0x80 or more would index kHex with a
    // negative number.
    const auto byte = static_cast<unsigned char>(c);
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which bytes of accented UTF-8 letters can be.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

Reply json_reply(unsigned status, const Json& body) { return Reply{status, {{"content-type", "application/json"}}, body.dump()}; }

Reply message_reply(unsigned status, std::string_view message) {
  Json body = Json::object();
  body["message"] = message;
  return json_reply(status, body);
}

std::string_view side_prefix(Side side) { return side == Side::Beta ? kBetaPrefix : std::string_view{}; }

}  // namespace

// Handlers share ownership of this state. The mutex is not recursive: answer takes it, while
// find_account, session_of and sign_in expect it to be held already and must not lock it again.
struct StandInSite::Shared {
  struct Session {
    Side side;
    std::string username;  // the account's
  };

  mutable std::mutex mutex;
  std::vector<Account> accounts;
  std::string token_prefix;
  std::string ticket_prefix;
  // The transparent comparator lets is_open search with a string_view without building a string.
  std::map<std::string, Session, std::less<>> sessions;  // by token
  std::map<std::string, Handler, std::less<>> faults;    // by full path
  std::vector<std::string> tokens;
  std::vector<IssuedTicket> tickets;
  std::vector<std::string> ticket_texts;

  // Returns a pointer into accounts, so that vector must not change while the pointer is in use.
  // When names differ only in case, the first account wins.
  const Account* find_account(std::string_view username) const {
    const std::string wanted = lower(username);
    for (const Account& account : accounts)
      if (lower(account.username) == wanted) return &account;
    return nullptr;
  }

  // The session of the request's bearer token on this side.
  std::optional<std::pair<std::string, Session>> session_of(const LoggedRequest& request, Side side) const {
    // The scheme is matched exactly, including its case and the single space. A token from the
    // other side is treated like an unknown one.
    const auto header = request.header("authorization");
    constexpr std::string_view kBearer = "Bearer ";
    if (!header || !header->starts_with(kBearer)) return std::nullopt;
    const std::string token = header->substr(kBearer.size());
    const auto found = sessions.find(token);
    if (found == sessions.end() || found->second.side != side) return std::nullopt;
    // Returns copies, so the caller can erase the session from the map and still use the result.
    return std::pair{token, found->second};
  }

  Reply answer(Side side, std::string_view path, const LoggedRequest& request) {
    std::lock_guard lock(mutex);
    // Sign-in comes before the session check because its caller has no token yet.
    if (path == "connexion") return sign_in(side, request);
    auto session = session_of(request, side);
    if (!session) return message_reply(401, "Session expirée : reconnectez-vous.");
    const Account* account = find_account(session->second.username);
    if (account == nullptr) return message_reply(401, "Compte inconnu.");
    if (path == "compte") return json_reply(200, account_record(*account));
    if (path == "deconnexion") {
      sessions.erase(session->first);
      return Reply{204, {}, ""};
    }
    if (path == "ticket" || path == "ticket-moderation" || path == "ticket-animation") {
      // Seats are checked before anything is generated, so a refused request leaves no ticket in
      // the records.
      if (path == "ticket-moderation" && !account->moderator) return message_reply(403, "Pas de siège de modération.");
      if (path == "ticket-animation" && !account->animator) return message_reply(403, "Pas de siège d'animation.");
      std::string ticket = ticket_prefix + random_hex(32);
      // The random part alone is 64 digits, so this only ever cuts: a prefix of 4 digits leaves 60
      // random ones, and a prefix of 64 makes every ticket the same.
      ticket.resize(64);
      // The recorded length is 64, while the hash covers 65 bytes because of the line feed.
      tickets.push_back(IssuedTicket{side, std::string(path), account->username, ticket.size(), sha256_hex(ticket + "\n")});
      ticket_texts.push_back(ticket);
      Json body = Json::object();
      body["ticket"] = ticket;
      return json_reply(200, body);
    }
    return message_reply(404, "Chemin inconnu.");
  }

  Reply sign_in(Side side, const LoggedRequest& request) {
    // With exceptions turned off, malformed JSON yields a discarded value, which is_object below
    // rejects, so bad input ends in a 400. The contains checks must precede the indexing, since
    // operator[] on a const object requires the key to exist.
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("username") || !body.contains("password") || !body["username"].is_string() ||
        !body["password"].is_string()) {
      return message_reply(400, "Demande de connexion illisible.");
    }
    const Account* account = find_account(body["username"].get<std::string>());
    // An unknown name and a wrong password get the same reply. Unlike the name, the password is
    // compared with its case.
    if (account == nullptr || account->password != body["password"].get<std::string>()) {
      return message_reply(401, "Nom de compte ou mot de passe incorrect.");
    }
    // Checked after the password, so only a caller with valid credentials sees the 403.
    if (side == Side::Beta && !account->moderator && !account->animator) {
      return message_reply(403, "Pas d'accès au serveur de test.");
    }
    std::string token = token_prefix + random_hex(24);
    // Stores the account's own spelling: signing in as "DEMO" opens a session for "Demo". Earlier
    // sessions of the account stay open.
    sessions.emplace(token, Session{side, account->username});
    tokens.push_back(token);
    Json reply = Json::object();
    reply["token"] = token;
    reply["username"] = account->username;
    return json_reply(200, reply);
  }

  // Absent values are written as null rather than left out. The vip text is parsed here, so an
  // account whose vip_json is not valid JSON makes this throw.
  static Json account_record(const Account& account) {
    Json record = Json::object();
    record["username"] = account.username;
    record["eclats"] = account.eclats ? Json(*account.eclats) : Json(nullptr);
    record["vip"] = Json::parse(account.vip_json);
    auto seat = [](const std::optional<std::string>& character) {
      return character ? Json{{"character", *character}} : Json(nullptr);
    };
    record["moderator"] = seat(account.moderator);
    record["animator"] = seat(account.animator);
    // The site's own view of the beta seat; the launcher sets its own.
    record["beta"] = account.moderator || account.animator;
    return record;
  }
};

Account demo_player() {
  // A VIP that runs for another month from today, at midnight UTC, so that
  // the demo always shows a live one.
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  // Whole days turned into Unix seconds: if today is day 20000, the result is 20030 * 86400 =
  // 1730592000.
  const auto until = std::chrono::duration_cast<std::chrono::seconds>((today + std::chrono::days{30}).time_since_epoch());
  return Account{
      .username = "Demo",
      .password = "avorane-demo",
      .eclats = 1250,
      .vip_json = R"({"level":"vip","until":)" + std::to_string(until.count()) + R"(,"lifetime":false})",
      .moderator = std::nullopt,
      .animator = std::nullopt,
  };
}

Account demo_moderator() {
  return Account{
      .username = "Modo",
      .password = "avorane-modo",
      .eclats = 0,
      .vip_json = "null",
      .moderator = "Garde Elwin",
      .animator = "Conteuse Maëlle",
  };
}

std::string sha256_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  std::string out;
  for (const unsigned char byte : digest) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

namespace faults {

Handler refusal(unsigned status, std::string message) { return handlers::reply(message_reply(status, message)); }

Handler refusal_list(unsigned status, std::string message) { return handlers::reply(json_reply(status, Json::array({message}))); }

Handler error_page(unsigned status) {
  return handlers::reply(
      Reply{status, {{"content-type", "text/html"}}, "<!doctype html><html><body><h1>Erreur du serveur</h1></body></html>"});
}

Handler body_of_size(unsigned status, std::size_t size) {
  const std::string frame = R"({"message":""})";
  std::string body = R"({"message":")";
  // The empty frame is 14 bytes, so a size of 100 gets 86 letters. The comparison keeps the
  // unsigned subtraction from wrapping; a size below 14 still yields the 14-byte frame.
  body.append(size > frame.size() ? size - frame.size() : 0, 'x');
  body += "\"}";
  return handlers::reply(Reply{status, {{"content-type", "application/json"}}, std::move(body)});
}

Handler late(std::chrono::steady_clock::duration delay, Reply reply) { return handlers::slow_head(delay, std::move(reply)); }

Handler silent() { return handlers::no_reply(); }

}  // namespace faults

StandInSite::StandInSite() : StandInSite(Options{}) {}

// The state is created before the server, and each route's lambda holds its own shared_ptr to it.
// The accounts and prefixes are filled in before the first API route is added.
StandInSite::StandInSite(Options options)
    : shared_(std::make_shared<Shared>()), server_(TestServer::Options{.tls = options.tls, .port = options.port}) {
  shared_->accounts = std::move(options.accounts);
  shared_->token_prefix = std::move(options.token_prefix);
  shared_->ticket_prefix = std::move(options.ticket_prefix);
  for (const Side side : {Side::Main, Side::Beta}) {
    for (std::string_view path : {"connexion", "compte", "ticket", "ticket-moderation", "ticket-animation", "deconnexion"}) {
      // For example "/beta/api/lanceur/compte". The same string is the key for faults, so fault()
      // has to build it identically. The captured path view stays valid because it points at a
      // string literal.
      std::string full = std::string(side_prefix(side)) + std::string(kApiPrefix) + std::string(path);
      server_.route(full, [shared = shared_, side, path, full](Exchange& exchange) -> boost::asio::awaitable<void> {
        Handler fault;
        {
          // The handler is copied out so the lock is released before any co_await. Holding it
          // across a suspension would block other requests, and the copy keeps running even if
          // clear_faults empties the map meanwhile.
          std::lock_guard lock(shared->mutex);
          if (auto found = shared->faults.find(full); found != shared->faults.end()) fault = found->second;
        }
        // A fault comes before the method check and replaces the whole exchange: a faulted sign-in
        // opens no session, and a faulted ticket path records no ticket.
        if (fault) {
          co_await fault(exchange);
          co_return;
        }
        Reply reply;
        if (exchange.request().method != "POST") {
          reply = message_reply(405, "Méthode non admise.");
        } else {
          reply = shared->answer(side, path, exchange.request());
        }
        co_await respond(exchange, reply);
      });
    }
  }
}

// Replaces an earlier fault on the same path and stays in force for every request until
// clear_faults. A path the constructor did not route is stored but never consulted.
void StandInSite::fault(Side side, std::string_view path, Handler handler) {
  std::lock_guard lock(shared_->mutex);
  shared_->faults[std::string(side_prefix(side)) + std::string(kApiPrefix) + std::string(path)] = std::move(handler);
}

void StandInSite::clear_faults() {
  std::lock_guard lock(shared_->mutex);
  shared_->faults.clear();
}

// Only the open sessions go; issued_tokens still lists their tokens.
void StandInSite::expire_sessions(Side side) {
  std::lock_guard lock(shared_->mutex);
  std::erase_if(shared_->sessions, [side](const auto& entry) { return entry.second.side == side; });
}

std::size_t StandInSite::open_sessions(Side side) const {
  std::lock_guard lock(shared_->mutex);
  return static_cast<std::size_t>(
      std::ranges::count_if(shared_->sessions, [side](const auto& entry) { return entry.second.side == side; }));
}

bool StandInSite::is_open(std::string_view token) const {
  std::lock_guard lock(shared_->mutex);
  return shared_->sessions.find(token) != shared_->sessions.end();
}

// Returns a copy made under the lock, as do the two getters below, because handlers may append to
// these vectors at any moment. Tokens of ended sessions are included.
std::vector<std::string> StandInSite::issued_tokens() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->tokens;
}

std::vector<IssuedTicket> StandInSite::issued_tickets() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->tickets;
}

std::vector<std::string> StandInSite::ticket_texts() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->ticket_texts;
}

}  // namespace launcher_lib::testing::site
