#include "core/account/account.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/startup/startup.hpp"
#include "core/tests/fixture.hpp"
#include "site/stand_in_site.hpp"
#include "testing/test_ca.hpp"

namespace launcher_lib {
namespace {

using namespace std::chrono_literals;
using error::LauncherError;
namespace site = testing::site;
using site::Side;

// The test server's bound: long where it must answer, short where it stays silent.
constexpr auto kAnswerLimit = 10s;
// This must stay below the delay of the late reply used further down (2 s). Otherwise that reply
// would arrive in time and the case would no longer test a timeout.
constexpr auto kSilentLimit = 300ms;

// The commands against the stand-in site over TLS, with the real shared client.
class AccountTest : public ::testing::Test, protected test::CoreFixture {
protected:
  // All but the last address come from stand_in, so it must be built before this is called. The
  // initializer of state relies on that.
  Endpoints endpoints() const {
    return Endpoints{stand_in.site(), stand_in.api(), stand_in.site() + "/jeu", stand_in.beta_api(), "beta.test:5556"};
  }
  // The client is given the root certificate of the same test authority that stand_in uses for
  // TLS. Without it the handshake would fail, and every request with it.
  http::Http client() {
    http::Settings settings;
    settings.roots_pem = ca.ca_pem();
    return http::Http::shared_client(runtime.executor(), settings);
  }

  // Capturing by reference works because block_on returns only when connect has ended, so name and
  // password outlive their use. beta_limit is read when the command starts, so a test changes the
  // bound by assigning the member first.
  ProfileReply sign_in(std::string name, std::string password, bool remember = false) {
    return runtime.block_on([&] { return connect(state, name, api::Secret(password), remember, beta_limit); });
  }
  ProfileReply sign_in_modo() { return sign_in("Modo", site::demo_moderator().password); }
  ProfileReply sign_in_demo() { return sign_in("Demo", site::demo_player().password); }
  ProfileReply restored() {
    return runtime.block_on([&] { return restore(state, beta_limit); });
  }
  error::Result<void> sign_out() {
    return runtime.block_on([&] { return disconnect(state, beta_limit); });
  }

  // Returns a copy, so a test can keep a token after its slot has been refilled or emptied. An
  // empty slot gives nullopt; callers that dereference the result directly rely on a session being
  // there.
  std::optional<std::string> token(const SessionSlot& slot) const {
    if (!slot.session) return std::nullopt;
    return std::string(slot.session->token.view());
  }
  // The API paths the site was asked for, in order ("/beta/..." for the test server).
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& request : stand_in.server().requests()) {
      std::string path = request.path;
      const auto at = path.find(site::kApiPrefix);
      // Cuts the API prefix out but keeps its last character, the slash that starts the rest:
      // hence the - 1, and results such as "/connexion". What stood before the prefix stays in
      // front, which is how "/beta" survives. Every logged path must contain the prefix for the
      // arithmetic to hold.
      out.push_back(path.substr(0, at) + path.substr(at + site::kApiPrefix.size() - 1));
    }
    return out;
  }

  std::chrono::milliseconds beta_limit = kAnswerLimit;
  // Declaration order matters from here on, since members are built top to bottom. stand_in takes
  // the address of ca, and the initializer of state calls endpoints() and client(), which read
  // stand_in and ca. So state has to follow both.
  testing::TestCa ca;
  site::StandInSite stand_in{[this] {
    site::StandInSite::Options options;
    options.tls = &ca;
    return options;
  }()};
  test::LogCapture log{kLogTarget};
  std::shared_ptr<LauncherState> state = make_state(temp / "Avorane", std::nullopt, false, endpoints(), client());
};

TEST_F(AccountTest, SignInFillsBothSlotsForASeatHolder) {
  auto profile = sign_in(" \u00a0modo\t", site::demo_moderator().password);  // trimmed, any case
  ASSERT_TRUE(profile) << profile.error().fmt();
  EXPECT_EQ(profile->dump(), R"({"username":"Modo","eclats":0,"vip":null,"moderator":{"character":"Garde Elwin"},)"
                             R"("animator":{"character":"Conteuse Maëlle"},"beta":true})");
  // The test server comes last, once the site has accepted the sign-in and the account has been
  // read. A failure in either earlier step therefore leaves no test-server session to undo.
  EXPECT_EQ(paths(), (std::vector<std::string>{"/connexion", "/compte", "/beta/connexion"}));
  const auto requests = stand_in.server().requests();
  EXPECT_EQ(requests[0].body, R"({"username":"modo","password":"avorane-modo"})");
  // The test server receives the same body as the site, with the name already trimmed.
  EXPECT_EQ(requests[2].body, requests[0].body);
  ASSERT_TRUE(token(state->session) && token(state->beta_session));
  EXPECT_TRUE(stand_in.is_open(*token(state->session)));
  EXPECT_TRUE(stand_in.is_open(*token(state->beta_session)));
  EXPECT_EQ(state->session.session->username, "Modo");
  EXPECT_FALSE(state->session.session->remembered);
}

TEST_F(AccountTest, APlayerOpensNoTestServerSessionAndLosesAnOldOne) {
  ASSERT_TRUE(sign_in_modo());
  // Both tokens are copied now because the next sign-in replaces or empties the slots, and the old
  // values are needed to see who was signed out.
  const auto old_main = *token(state->session);
  const auto old_beta = *token(state->beta_session);
  // Clearing the log makes the indexes below count from the second sign-in: 0 and 1 open the new
  // session, 2 and 3 close the old pair.
  stand_in.server().clear_log();

  auto profile = sign_in_demo();
  ASSERT_TRUE(profile);
  EXPECT_FALSE((*profile)["beta"].get<bool>());  // the site says nothing of it for a player
  // A replaced pair is closed main site first, then test server. An explicit sign-out, tested
  // further down, goes the other way round.
  EXPECT_EQ(paths(), (std::vector<std::string>{"/connexion", "/compte", "/deconnexion", "/beta/deconnexion"}));
  // The new session was in the slot before the old one was signed out.
  EXPECT_EQ(stand_in.server().requests()[2].header("authorization"), "Bearer " + old_main);
  EXPECT_EQ(stand_in.server().requests()[3].header("authorization"), "Bearer " + old_beta);
  EXPECT_FALSE(stand_in.is_open(old_main));
  EXPECT_FALSE(stand_in.is_open(old_beta));
  EXPECT_FALSE(state->beta_session.session);
  EXPECT_EQ(state->session.session->username, "Demo");
}

TEST_F(AccountTest, ATestServerThatRefusesOrStaysSilentOnlyCostsTheBetaSeat) {
  struct Case {
    const char* name;
    testing::Handler fault;
    std::string event;
    std::chrono::milliseconds limit;
  };
  // The refusal's text contains a line break, and the expected event shows it as a backslash and
  // an n, so a server's words cannot start a log line of their own. The late case replies 200
  // after 2 s, but with a 300 ms limit it counts as no answer, exactly like silence.
  const Case cases[] = {
      {"refused", site::faults::refusal(403, "Serveur de test fermé.\nINFO faux"),
       "debug serveur de test : pas de session error=Serveur de test fermé.\\nINFO faux", kAnswerLimit},
      {"silent", site::faults::silent(), "debug serveur de test : sans réponse", kSilentLimit},
      {"late", site::faults::late(2s, {200, {}, "{}"}), "debug serveur de test : sans réponse", kSilentLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    beta_limit = c.limit;
    stand_in.fault(Side::Beta, "connexion", c.fault);
    // Counts are noted before each case because the log is never cleared. The silent and late
    // cases share one event text, so its total goes from 0 to 1, then from 1 to 2.
    const std::size_t events = log.count(c.event);
    const std::size_t signed_in = log.count("info compte connecté compte=Modo remembered=false beta=false");
    auto profile = sign_in_modo();
    ASSERT_TRUE(profile);
    EXPECT_FALSE((*profile)["beta"].get<bool>());
    EXPECT_FALSE(state->beta_session.session);
    EXPECT_EQ(log.count(c.event), events + 1);
    EXPECT_EQ(log.count("info compte connecté compte=Modo remembered=false beta=false"), signed_in + 1);
    // Empties the slots, so the next case starts signed out and has no earlier session to replace.
    ASSERT_TRUE(sign_out());
  }
}

TEST_F(AccountTest, AFailedSignInLeavesTheSlotsAlone) {
  ASSERT_TRUE(sign_in_modo());
  // These are the tokens of the good sign-in. Both failures below must leave them in place, since
  // a slot is only refilled once the account has been read.
  const auto main = token(state->session);
  const auto beta = token(state->beta_session);

  auto refused = sign_in("Modo", "faux");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), LauncherError::refused("Nom de compte ou mot de passe incorrect."));
  EXPECT_EQ(refused.error().kind(), "error");  // no token was sent

  stand_in.server().clear_log();
  // The sign-in itself succeeds here and a token is issued; only the account request that follows
  // is refused. That request carries the new token, so its 401 comes back as "signedOut", where
  // the wrong password above gave "error".
  stand_in.fault(Side::Main, "compte", site::faults::refusal(401, "Compte suspendu."));
  auto account_failed = sign_in_modo();
  ASSERT_FALSE(account_failed);
  EXPECT_EQ(account_failed.error().kind(), "signedOut");
  EXPECT_EQ(paths(), (std::vector<std::string>{"/connexion", "/compte"}));  // no sign-out of the unused session
  EXPECT_EQ(token(state->session), main);
  EXPECT_EQ(token(state->beta_session), beta);
  EXPECT_EQ(log.count("compte connecté"), 1u);  // the first sign-in only
}

TEST_F(AccountTest, RestoreAnswersForTheSessionTheSiteStillAccepts) {
  // Being signed out is a successful reply holding null, not an error.
  EXPECT_EQ(restored(), nlohmann::ordered_json(nullptr));  // signed out: no request
  EXPECT_EQ(stand_in.server().request_count(), 0u);

  ASSERT_TRUE(sign_in_modo());
  stand_in.server().clear_log();
  auto profile = restored();
  ASSERT_TRUE(profile);
  EXPECT_TRUE((*profile)["beta"].get<bool>());
  EXPECT_EQ(paths(), (std::vector<std::string>{"/compte", "/beta/compte"}));

  // A silent test server: beta false, its session kept.
  stand_in.fault(Side::Beta, "compte", site::faults::silent());
  // The limit is lowered for this one call and raised again after it, so that the later restores
  // give the test server time to answer.
  beta_limit = kSilentLimit;
  EXPECT_FALSE((*restored())["beta"].get<bool>());
  beta_limit = kAnswerLimit;
  EXPECT_TRUE(state->beta_session.session);
  stand_in.clear_faults();

  // The test server's session expired: forgotten.
  stand_in.expire_sessions(Side::Beta);
  EXPECT_FALSE((*restored())["beta"].get<bool>());
  EXPECT_FALSE(state->beta_session.session);

  // Another failure of the site: its error, and the session stays.
  stand_in.fault(Side::Main, "compte", site::faults::error_page(502));
  // Only an expired session empties the slot. A 502 says nothing about the token, so dropping it
  // would sign the user out over a passing fault.
  auto failed = restored();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), LauncherError::refused("Le serveur a refusé la demande (502 Bad Gateway)."));
  EXPECT_TRUE(state->session.session);
  stand_in.clear_faults();

  // The site's session expired: null, slot emptied, the test server not asked.
  ASSERT_TRUE(sign_in_modo());
  stand_in.expire_sessions(Side::Main);
  stand_in.server().clear_log();
  EXPECT_EQ(restored(), nlohmann::ordered_json(nullptr));
  EXPECT_EQ(paths(), (std::vector<std::string>{"/compte"}));
  EXPECT_FALSE(state->session.session);
  EXPECT_TRUE(state->beta_session.session);
}

TEST_F(AccountTest, TheSitesFaultsReachThePageAsTheirErrors) {
  ASSERT_TRUE(sign_in_demo());
  struct Case {
    const char* name;
    testing::Handler fault;
    LauncherError expected;
    // Rows that leave this out keep the transport's normal bound; only the last one shortens it.
    std::chrono::milliseconds head_deadline = http::kHeadDeadline;
  };
  // The longest message that still fits. The JSON around it takes 14 bytes, so kReplyLimit - 14
  // letters make a body of exactly kReplyLimit bytes, which must still be read. One byte more
  // gives bad_reply, even with status 200.
  const std::string limit_text(api::kReplyLimit - std::string_view(R"({"message":""})").size(), 'x');
  const Case cases[] = {
      {"array refusal", site::faults::refusal_list(403, "Compte bloqué."), LauncherError::refused("Compte bloqué.")},
      {"5xx page", site::faults::error_page(503),
       LauncherError::refused("Le serveur a refusé la demande (503 Service Unavailable).")},
      {"refusal of exactly the limit", site::faults::body_of_size(403, api::kReplyLimit), LauncherError::refused(limit_text)},
      {"one byte over the limit", site::faults::body_of_size(200, api::kReplyLimit + 1), LauncherError::bad_reply()},
      // The transport's 20-second bound, made short for the test.
      {"no head in time", site::faults::late(std::chrono::seconds(5), {200, {}, "{}"}), LauncherError::unreachable(),
       std::chrono::milliseconds(300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stand_in.fault(Side::Main, "compte", c.fault);
    http::Settings settings;
    settings.roots_pem = ca.ca_pem();
    settings.head_deadline = c.head_deadline;
    // A client is built for each case because the head deadline is fixed in its settings. The call
    // goes straight to the API and not through a command, so the slots are not involved and the
    // Demo session serves every case.
    const api::Api api(http::Http::shared_client(runtime.executor(), settings), stand_in.api());
    const std::string bearer = *token(state->session);
    auto reply = runtime.block_on([&] { return api.account(bearer); });
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.expected);
    EXPECT_TRUE(state->session.session);
  }
}

TEST_F(AccountTest, SignOutEmptiesBothSlotsThenTellsTheServers) {
  EXPECT_TRUE(sign_out());  // signed out already: nothing sent
  EXPECT_EQ(stand_in.server().request_count(), 0u);

  ASSERT_TRUE(sign_in_modo());
  stand_in.server().clear_log();
  EXPECT_TRUE(sign_out());
  EXPECT_EQ(paths(), (std::vector<std::string>{"/beta/deconnexion", "/deconnexion"}));
  EXPECT_EQ(stand_in.open_sessions(Side::Main) + stand_in.open_sessions(Side::Beta), 0u);

  // A silent test server and a failing site: the site's error, both slots empty.
  ASSERT_TRUE(sign_in_modo());
  stand_in.fault(Side::Beta, "deconnexion", site::faults::silent());
  // Both servers fail in different ways. The reply carries the site's 401 as an expired session,
  // while the test server's silence is not reported to the caller.
  stand_in.fault(Side::Main, "deconnexion", site::faults::refusal(401, "Déjà déconnecté."));
  beta_limit = kSilentLimit;
  auto failed = sign_out();
  beta_limit = kAnswerLimit;
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), LauncherError::session_expired("Déjà déconnecté."));
  // The slots are empty although neither server confirmed anything: signing out locally does not
  // depend on their answers. The restore below therefore gives null.
  EXPECT_FALSE(state->session.session);
  EXPECT_FALSE(state->beta_session.session);
  EXPECT_EQ(restored(), nlohmann::ordered_json(nullptr));
}

TEST_F(AccountTest, ConcurrentSignInsEachSignOutWhatTheyReplaced) {
  constexpr int kSignIns = 4;
  std::vector<std::future<ProfileReply>> running;
  for (int i = 0; i < kSignIns; ++i) {
    // spawn returns before the work is done, so the lambda captures this alone and nothing from
    // the loop. Each future is then waited for before the sessions are counted.
    running.push_back(runtime.spawn(
        [this] { return connect(state, "Modo", api::Secret(site::demo_moderator().password), false, kAnswerLimit); }));
  }
  for (auto& one : running) ASSERT_TRUE(one.get());
  // One session left open on each server: the one in its slot.
  EXPECT_EQ(stand_in.open_sessions(Side::Main), 1u);
  EXPECT_EQ(stand_in.open_sessions(Side::Beta), 1u);
  EXPECT_TRUE(stand_in.is_open(*token(state->session)));
  EXPECT_TRUE(stand_in.is_open(*token(state->beta_session)));
  // Four sign-ins issue 4 tokens per server, 8 in all. With one left open on each, the other 6
  // were signed out by the sign-ins that replaced them.
  EXPECT_EQ(stand_in.issued_tokens().size(), 2u * kSignIns);
}

TEST_F(AccountTest, TheExitSignsOutWhatTheCommandsOpened) {
  ASSERT_TRUE(sign_in_modo());
  // Blocks until the exit step has ended, so the count below sees its effect on both servers.
  runtime.block_on([&] { return logout_on_exit(state); });
  EXPECT_EQ(stand_in.open_sessions(Side::Main) + stand_in.open_sessions(Side::Beta), 0u);
}

TEST_F(AccountTest, NoSecretInAnyLogLine) {
  // The most talkative level, so that trace lines are searched too. It is a process-wide setting,
  // hence the return to info at the end for the tests that follow.
  spdlog::set_level(spdlog::level::trace);
  ASSERT_TRUE(sign_in("modo", site::demo_moderator().password, true));
  ASSERT_TRUE(sign_in_modo());
  ASSERT_TRUE(restored());
  ASSERT_TRUE(sign_out());
  ASSERT_TRUE(sign_in_modo());
  runtime.block_on([&] { return logout_on_exit(state); });
  // This list also holds tokens whose sessions are closed by now, so the lines of every earlier
  // step are checked against the token they used.
  std::vector<std::string> secrets = stand_in.issued_tokens();
  secrets.push_back(site::demo_moderator().password);
  // Without any line the loop below would pass having checked nothing.
  ASSERT_FALSE(log.lines().empty());
  for (const auto& line : log.lines()) {
    for (const auto& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
  spdlog::set_level(spdlog::level::info);
}

// Every event of the account commands (target "launcher_lib", the captured
// logger): level, message and fields.
TEST_F(AccountTest, LogEvents) {
  // Signs in with remember set, yet the first expected line says remembered=false: the field is
  // not a mere copy of the argument.
  ASSERT_TRUE(sign_in("modo", site::demo_moderator().password, true));
  stand_in.fault(Side::Beta, "connexion", site::faults::refusal(403, "Fermé."));
  ASSERT_TRUE(sign_in_modo());
  stand_in.fault(Side::Beta, "connexion", site::faults::silent());
  beta_limit = kSilentLimit;
  ASSERT_TRUE(sign_in_modo());
  beta_limit = kAnswerLimit;
  // The silent fault is still planted, but a player's sign-in does not ask the test server, so no
  // event about it appears. The restore and sign-out that follow add no line either.
  ASSERT_TRUE(sign_in_demo());
  ASSERT_TRUE(restored());
  ASSERT_TRUE(sign_out());
  std::vector<std::string> lines = log.lines();
  // Removes the trailing line break: in "info x\n" the last other character is at index 5, so
  // erasing starts at 6. For a line of breaks alone, npos + 1 wraps to 0 and the whole line goes.
  for (auto& line : lines) line.erase(line.find_last_not_of('\n') + 1);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "info compte connecté compte=Modo remembered=false beta=true",
                       "debug serveur de test : pas de session error=Fermé.",
                       "info compte connecté compte=Modo remembered=false beta=false",
                       "debug serveur de test : sans réponse",
                       "info compte connecté compte=Modo remembered=false beta=false",
                       "info compte connecté compte=Demo remembered=false beta=false",
                   }));
}

}  // namespace
}  // namespace launcher_lib
