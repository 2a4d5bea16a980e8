// No secret outlives its use: every block of memory the launcher releases
// during a whole sign-in, restore, sign-out and exit is looked at just before
// it goes back to the allocator, and none may still hold the password or a
// token. (This program replaces the global operator new and delete to do so;
// it holds nothing else.)
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/account/account.hpp"
#include "core/commands/dispatcher.hpp"
#include "core/startup/startup.hpp"
#include "core/tests/fixture.hpp"
#include "site/stand_in_site.hpp"
#include "testing/test_ca.hpp"

namespace {

// What the check looks for, set before it is armed (no allocation in delete).
constexpr const char kPassword[] = "mot-de-passe-TRES-secret-0123456789";
constexpr const char kTokenMark[] = "JETON-SECRET-";
constexpr const char kTicketMark[] = "dec0ded0dec0ded0dec0";

std::atomic<bool> armed{false};
std::atomic<int> leaks{0};
thread_local bool exempt = false;  // the stand-in site's own thread keeps what it issued

void check_released(void* block) noexcept {
  if (block == nullptr || !armed.load(std::memory_order_relaxed) || exempt) return;
  const std::size_t size = malloc_usable_size(block);
  for (const char* secret : {kPassword, kTokenMark, kTicketMark}) {
    if (memmem(block, size, secret, std::strlen(secret)) != nullptr) leaks.fetch_add(1);
  }
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept {
  check_released(block);
  std::free(block);
}
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { operator delete(block); }

namespace launcher_lib {
namespace {

namespace site = testing::site;
using shell::Json;

class SecretsTest : public ::testing::Test, protected test::CoreFixture {
protected:
  SecretsTest() {
    stand_in.route("/exempt", [](testing::Exchange& exchange) -> boost::asio::awaitable<void> {
      exempt = true;
      const testing::Reply done{200, {}, ""};  // named: see the g++ 12 note in runtime/blocking.hpp
      co_await testing::respond(exchange, done);
    });
  }

  site::StandInSite::Options options() {
    site::Account modo = site::demo_moderator();
    modo.password = kPassword;
    return {.tls = &ca, .port = 0, .accounts = {modo}, .token_prefix = kTokenMark, .ticket_prefix = kTicketMark};
  }
  http::Http client() {
    http::Settings settings;
    settings.roots_pem = ca.ca_pem();
    return http::Http::shared_client(runtime.executor(), settings);
  }
  Endpoints endpoints() const {
    return Endpoints{stand_in.site(), stand_in.api(), stand_in.site() + "/jeu", stand_in.beta_api(), "beta.test:5556"};
  }

  // One page call through the dispatcher, waited for.
  std::pair<bool, Json> call(std::string command, Json args) {
    auto promise = std::make_shared<std::promise<std::pair<bool, Json>>>();
    auto answered = promise->get_future();
    shell::Invocation invocation{std::move(command), std::move(args), shell::Responder([promise](bool ok, Json value) {
                                   promise->set_value({ok, std::move(value)});
                                 })};
    EXPECT_TRUE(invoke_handler(app, invocation));
    return answered.get();
  }

  testing::TestCa ca;
  test::ScopedEnv game_client{"AVORANE_CLIENT", STAND_IN_CLIENT};
  site::StandInSite stand_in{options()};
  std::shared_ptr<LauncherState> state = make_state(temp / "Avorane", std::nullopt, false, endpoints(), client());
};

TEST_F(SecretsTest, NothingReleasedHoldsThePasswordOrAToken) {
  // Marks the site's thread, whose own copies are not the launcher's.
  ASSERT_TRUE(runtime.block_on([&] { return state->http.get(stand_in.site() + "/exempt", 100); }));

  // The page's arguments are made before the check starts: the test's own copies.
  auto args = [](const char* name, bool remember) {
    Json value = Json::object();
    value["username"] = name;
    value["password"] = kPassword;
    value["remember"] = remember;
    return value;
  };
  Json first = args(" Modo ", true);
  Json second = args("Modo", false);
  Json third = args("modo", false);
  armed = true;
  const auto signed_in = call("connect", std::move(first));
  EXPECT_TRUE(signed_in.first) << signed_in.second.dump();
  EXPECT_TRUE(call("connect", std::move(second)).first);  // replaces and signs out the first sessions
  EXPECT_TRUE(call("restore", Json::object()).first);
  EXPECT_TRUE(call("disconnect", Json::object()).first);
  EXPECT_TRUE(call("connect", std::move(third)).first);
  // A test-server sign-in abandoned at its time limit.
  stand_in.fault(site::Side::Beta, "connexion", site::faults::silent());
  auto abandoned = runtime.block_on(
      [&] { return connect(state, "Modo", api::Secret(std::string(kPassword)), false, std::chrono::milliseconds(50)); });
  EXPECT_TRUE(abandoned && !(*abandoned)["beta"].get<bool>());
  stand_in.clear_faults();
  // Sign-ins at the same time, each replacing what another put in a slot.
  std::vector<std::future<ProfileReply>> signing;
  for (int i = 0; i < 3; ++i) {
    signing.push_back(runtime.spawn(
        [this] { return connect(state, "Modo", api::Secret(std::string(kPassword)), false, std::chrono::seconds(10)); }));
  }
  for (auto& one : signing) EXPECT_TRUE(one.get());
  // Game starts on both slots, and a ticket refused for its form.
  {
    auto status = state->update.lock();
    status->progress.phase = update::Phase::Ready;
    status->program = "bin/jeu";
  }
  for (const char* seat : {"play", "play_moderator"}) {
    const auto played = call(seat, Json::object());
    EXPECT_TRUE(played.first) << played.second.dump();
  }
  armed = false;  // the test's own reply text
  stand_in.fault(site::Side::Main, "ticket",
                 testing::handlers::reply(200, std::string(R"({"ticket":")") + kTicketMark + R"(zz"})"));
  armed = true;
  EXPECT_FALSE(call("play", Json::object()).first);
  runtime.block_on([&] { return logout_on_exit(state); });
  armed = false;
  EXPECT_EQ(leaks.load(), 0);
  EXPECT_EQ(stand_in.open_sessions(site::Side::Main), 0u);
}

TEST_F(SecretsTest, TheCheckSeesAnUnwipedCopy) {
  leaks = 0;
  armed = true;
  { const std::string copy = std::string(kTokenMark) + "0123456789abcdef"; }
  armed = false;
  EXPECT_EQ(leaks.exchange(0), 1);
}

}  // namespace
}  // namespace launcher_lib
