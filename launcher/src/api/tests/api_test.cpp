#include "api/api.hpp"

#include <string>

#include <gtest/gtest.h>

#include "api/secret.hpp"
#include "api/session.hpp"
#include "runtime/runtime.hpp"
#include "testing/test_server.hpp"

namespace launcher_lib::api {
namespace {

namespace handlers = testing::handlers;

TEST(Secret, WipeZeroesTheWholeBuffer) {
  std::string text;
  text.reserve(100);
  text.assign("a-secret-token-longer-than-the-small-buffer");
  const char* buffer = text.data();
  const std::size_t capacity = text.capacity();
  wipe(text);
  EXPECT_TRUE(text.empty());
  ASSERT_EQ(text.data(), buffer);  // still the same storage, now zeroed
  for (std::size_t i = 0; i <= capacity; ++i) ASSERT_EQ(buffer[i], '\0') << i;
}

TEST(Secret, AMovedShortSecretLeavesNoCopyBehind) {
  Secret first(std::string("short"));
  Secret second(std::move(first));
  EXPECT_EQ(second.view(), "short");
  EXPECT_TRUE(first.empty());  // the moved-from secret holds nothing
  Secret third;
  third = std::move(second);
  EXPECT_EQ(third.view(), "short");
  EXPECT_EQ(third.clone().view(), "short");
}

class ApiTest : public ::testing::Test {
protected:
  Api api() { return Api(http::Http::shared_client(runtime_.executor()), server_.url("/site")); }

  Result<Bytes> request(std::string_view path, std::optional<std::string> token, std::string body = "{}") {
    return runtime_.block_on([&, a = api()]() { return a.request(path, body, token); });
  }
  Result<void> logout(std::string token) {
    return runtime_.block_on([&, a = api()]() { return a.logout(token); });
  }

  runtime::Runtime runtime_{runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1}};
  testing::TestServer server_;
};

TEST_F(ApiTest, RequestShape) {
  server_.route("/site/api/lanceur/compte", handlers::reply(200, R"({"username":"léa"})"));
  EXPECT_EQ(request("compte", "tok", R"({"a":1})"), Bytes(R"({"username":"léa"})"));
  EXPECT_EQ(request("compte", std::nullopt), Bytes(R"({"username":"léa"})"));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, R"({"a":1})");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(requests[1].header("authorization"), std::nullopt);
}

TEST_F(ApiTest, Refusals) {
  struct Case {
    const char* name;
    testing::Reply reply;
    std::optional<std::string> token;
    LauncherError expected;
  };
  const Case cases[] = {
      {"401 with a token",
       {401, {}, R"({"message":"Session expirée."})"},
       "t",
       LauncherError::session_expired("Session expirée.")},
      {"401 without a token",
       {401, {}, R"({"message":"Mot de passe faux."})"},
       std::nullopt,
       LauncherError::refused("Mot de passe faux.")},
      {"array form", {403, {}, R"(["Interdit"])"}, "t", LauncherError::refused("Interdit")},
      {"empty message", {403, {}, R"({"message":""})"}, "t", LauncherError::refused("")},
      {"unknown key beside", {403, {}, R"({"x":1,"message":"m"})"}, "t", LauncherError::refused("m")},
      {"html page",
       {500, {}, "<html>oops</html>"},
       "t",
       LauncherError::refused("Le serveur a refusé la demande (500 Internal Server Error).")},
      {"unknown status",
       {599, {}, ""},
       "t",
       LauncherError::refused("Le serveur a refusé la demande (599 <unknown status code>).")},
      {"redirect not followed",
       {302, {{"location", "/elsewhere"}}, ""},
       "t",
       LauncherError::refused("Le serveur a refusé la demande (302 Found).")},
      {"message a number",
       {400, {}, R"({"message":5})"},
       "t",
       LauncherError::refused("Le serveur a refusé la demande (400 Bad Request).")},
      {"message twice",
       {400, {}, R"({"message":"a","message":"b"})"},
       "t",
       LauncherError::refused("Le serveur a refusé la demande (400 Bad Request).")},
      {"two texts", {400, {}, R"(["a","b"])"}, "t", LauncherError::refused("Le serveur a refusé la demande (400 Bad Request).")},
      {"empty object", {400, {}, "{}"}, "t", LauncherError::refused("Le serveur a refusé la demande (400 Bad Request).")},
      {"body over the limit", {403, {}, std::string(kReplyLimit + 1, 'x')}, "t", LauncherError::bad_reply()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route("/site/api/lanceur/x", handlers::reply(c.reply));
    EXPECT_EQ(request("x", c.token), std::unexpected(c.expected));
  }
}

TEST_F(ApiTest, BodyLimit) {
  server_.route("/site/api/lanceur/big", handlers::reply(200, std::string(kReplyLimit + 1, 'x')));
  server_.route("/site/api/lanceur/full", handlers::reply(200, std::string(kReplyLimit, 'x')));
  EXPECT_EQ(request("big", "t"), std::unexpected(LauncherError::bad_reply()));
  EXPECT_EQ(request("full", "t"), Bytes(kReplyLimit, 'x'));
}

TEST_F(ApiTest, Logout) {
  server_.route("/site/api/lanceur/deconnexion", handlers::reply(204, ""));
  EXPECT_TRUE(logout("tok"));
  server_.route("/site/api/lanceur/deconnexion", handlers::reply(200, "not json at all"));
  EXPECT_TRUE(logout("tok"));
  server_.route("/site/api/lanceur/deconnexion", handlers::reply(401, R"({"message":"fini"})"));
  EXPECT_EQ(logout("tok"), std::unexpected(LauncherError::session_expired("fini")));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");
}

TEST_F(ApiTest, ATokenThatCannotStandInAHeaderSendsNothing) {
  server_.fallback(handlers::reply(204, ""));
  EXPECT_EQ(logout("tok\nen"), std::unexpected(LauncherError::bad_reply()));
  EXPECT_EQ(logout(std::string("tok\x7f")), std::unexpected(LauncherError::bad_reply()));
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ApiTest, ABaseThatIsNoValidUriSendsNothing) {
  server_.route("/site/api/lanceur/compte", handlers::reply(200, R"({"username":"léa"})"));
  const std::string root = server_.url("");
  const auto ask = [&](const std::string& base) {
    const std::string body = "{}";
    const std::optional<std::string> token = "tok";
    return runtime_.block_on(
        [&, a = Api(http::Http::shared_client(runtime_.executor()), base)]() { return a.request("compte", body, token); });
  };
  // Sent: the site's own base, and bases whose every character a URI may hold
  // (the server has no page there).
  EXPECT_TRUE(ask(root + "/site"));
  for (const std::string good : {"/s%C3%A9", "/a-b_c.d~e", "/!$&'()*+,;=:@", "/p?q=1&r=%2F", "/%7b"}) {
    SCOPED_TRACE(good);
    const auto before = server_.request_count();
    const auto result = ask(root + good);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), LauncherError::refused("Le serveur a refusé la demande (404 Not Found)."));
    EXPECT_EQ(server_.request_count(), before + 1);
  }
  const auto before = server_.request_count();
  for (const std::string bad : {"/si te", "/si\"te", "/si<te", "/si>te", "/si\\te", "/si^te", "/si{te", "/si}te", "/si|te",
                                "/si`te", "/si%zzte", "/si%4", "/si%", "/sité", "/si\tte", "/si\x7fte"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ask(root + bad), std::unexpected(LauncherError::bad_reply()));
  }
  EXPECT_EQ(server_.request_count(), before);
}

TEST_F(ApiTest, AnUnreachableServer) {
  const Api nowhere(http::Http::shared_client(runtime_.executor()), "http://127.0.0.1:1");
  EXPECT_EQ(runtime_.block_on([&]() { return nowhere.logout("t"); }), std::unexpected(LauncherError::unreachable()));
}

TEST_F(ApiTest, MakeGivesTheClientsSetUpFailure) {
  http::Settings broken;
  broken.roots_pem = "not a certificate";
  const auto client = http::Http::shared_client(runtime_.executor(), broken);
  const auto made = Api::make(client, "https://x.test");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), *client.setup_error());
  EXPECT_TRUE(Api::make(http::Http::shared_client(runtime_.executor()), "https://x.test"));
}

TEST(LoginBody, CompactWithJsonEscaping) {
  EXPECT_EQ(login_body("léa", R"(p"a\ss)"), R"({"username":"léa","password":"p\"a\\ss"})");
  EXPECT_EQ(login_body("", std::string("\t\n\x01 ", 4)), R"({"username":"","password":"\t\n\u0001 "})");
  const Bytes body = login_body("a", std::string(300, 'p'));
  EXPECT_EQ(body.capacity(), body.size());  // built in place: no earlier buffer left behind
}

TEST_F(ApiTest, LoginReplies) {
  auto login = [&] { return runtime_.block_on([&, a = api()]() { return a.login(" léa ", R"(mot "de" passe)"); }); };
  server_.route("/site/api/lanceur/connexion", handlers::reply(200, R"({"username":"Léa","token":"t-1","x":0})"));
  auto session = login();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->token.view(), "t-1");
  EXPECT_EQ(session->username, "Léa");
  const auto sent = server_.requests().back();
  EXPECT_EQ(sent.body, R"({"username":" léa ","password":"mot \"de\" passe"})");  // untrimmed here
  EXPECT_EQ(sent.header("authorization"), std::nullopt);

  server_.route("/site/api/lanceur/connexion", handlers::reply(200, R"(["t-2","Léa"])"));
  EXPECT_EQ(login()->token.view(), "t-2");
  for (const char* body :
       {R"({"username":"Léa"})", R"({"token":"a","token":"b","username":"c"})", R"(["t"])", R"(["t","u","v"])", ""}) {
    SCOPED_TRACE(body);
    server_.route("/site/api/lanceur/connexion", handlers::reply(200, body));
    EXPECT_EQ(login().error(), LauncherError::bad_reply());
  }
  server_.route("/site/api/lanceur/connexion", handlers::reply(401, R"({"message":"Mauvais mot de passe."})"));
  EXPECT_EQ(login().error(), LauncherError::refused("Mauvais mot de passe."));
}

TEST_F(ApiTest, Tickets) {
  auto ticket = [&] { return runtime_.block_on([&, a = api()]() { return a.ticket("ticket-moderation", "tok"); }); };
  const std::string upper(64, 'F');
  server_.route("/site/api/lanceur/ticket-moderation", handlers::reply(200, R"({"ticket":")" + upper + R"("})"));
  auto given = ticket();
  ASSERT_TRUE(given);
  EXPECT_EQ(given->view(), upper);  // letter case kept
  EXPECT_EQ(server_.requests().back().header("authorization"), "Bearer tok");
  server_.route("/site/api/lanceur/ticket-moderation", handlers::reply(200, "[\"" + std::string(64, '0') + "\"]"));
  EXPECT_TRUE(ticket());
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g", std::string()}) {
    SCOPED_TRACE(bad);
    server_.route("/site/api/lanceur/ticket-moderation", handlers::reply(200, R"({"ticket":")" + bad + R"("})"));
    EXPECT_EQ(ticket().error(), LauncherError::bad_reply());
  }
  server_.route("/site/api/lanceur/ticket-moderation", handlers::reply(401, R"({"message":"expirée"})"));
  EXPECT_EQ(ticket().error(), LauncherError::session_expired("expirée"));
}

TEST_F(ApiTest, AnAccountReplyThatIsNoAccount) {
  server_.route("/site/api/lanceur/compte", handlers::reply(200, ""));
  EXPECT_EQ(runtime_.block_on([&, a = api()]() { return a.account("tok"); }).error(), LauncherError::bad_reply());
}

}  // namespace
}  // namespace launcher_lib::api
