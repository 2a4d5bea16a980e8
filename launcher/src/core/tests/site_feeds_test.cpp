/*
 * Runs the site feeds through the dispatcher against a test server and checks the dates written
 * into the demo documents. The fixture mounts a working route for the feeds, and tests replace
 * those routes to make the site refuse or hold its replies. A state has to be made before the
 * first dispatch, even where its pointer is dropped.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/fixture.hpp"
#include "testing/test_server.hpp"
#include "testkit/feeds.hpp"

namespace launcher_lib {
namespace {

using namespace std::chrono_literals;
using shell::Json;
using testkit::feeds::Feed;

// These are the command names; the tests below list the same feeds as Feed values to set their
// routes. A new feed has to be added to both, and to the count of five in the last test.
constexpr const char* kFeeds[] = {"news", "playlist", "shop", "world", "voters"};

class SiteFeedsTest : public ::testing::Test, protected test::CoreFixture {
protected:
  SiteFeedsTest() { testkit::feeds::mount(server); }

  std::shared_ptr<LauncherState> state() {
    return make_state(temp / "Avorane", std::nullopt, false, test::test_endpoints(server.url("")));
  }

  testing::TestServer server;
};

TEST_F(SiteFeedsTest, TheFiveFeedsAnswerFromTheSite) {
  state();
  const auto news = test::dispatch(app, "news");
  ASSERT_TRUE(news.ok) << news.value;
  EXPECT_EQ(news.value.size(), 6u);
  const auto playlist = test::dispatch(app, "playlist");
  ASSERT_TRUE(playlist.ok) << playlist.value;
  // The page gets an absolute address on the server that supplied the playlist.
  EXPECT_EQ(playlist.value[0]["url"], server.url("/media/musique/aube-sur-avorane.ogg"));
  const auto shop = test::dispatch(app, "shop");
  ASSERT_TRUE(shop.ok) << shop.value;
  EXPECT_EQ(shop.value["packs"][2]["id"], "tresor");
  const auto world = test::dispatch(app, "world");
  ASSERT_TRUE(world.ok) << world.value;
  EXPECT_EQ(world.value["online"], 1287);
  const auto voters = test::dispatch(app, "voters");
  ASSERT_TRUE(voters.ok) << voters.value;
  // The site's document spells this member month_ends_at; the page receives it as monthEndsAt.
  EXPECT_EQ(voters.value["monthEndsAt"], 1798761599);
}

// The demo's dates follow the day the documents are made for: the news of
// the days before, the voters' month ending with that day's, a bonus that
// ends ten days later.
TEST(DemoFeeds, DatesFollowTheirDay) {
  using namespace std::chrono;
  struct Case {
    sys_days day;
    const char* first_news;
    const char* month_end;
    const char* bonus_end;
    const char* bonus_day;
  };
  // The first day is 31 December 2026, so its news starts on the 30th, its month ends at 23:59:59
  // UTC that same day and its bonus ends on 10 January at 22:59:59 UTC, which is 23:59:59 at
  // UTC+1. In the last case, 20 February 2028 plus ten days passes the 29th and gives 1 March,
  // written "1er" in French.
  const Case cases[] = {
      {testkit::feeds::kDemoDay, "2026-12-30", "1798761599", "1799621999", "jusqu'au 10 janvier."},
      {year{2027} / 1 / 3, "2027-01-02", "1801439999", "1799881199", "jusqu'au 13 janvier."},
      // Across a leap day and onto the first of a month.
      {year{2028} / 2 / 20, "2028-02-19", "1835481599", "1835564399", "jusqu'au 1er mars."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_news);
    const std::string news = testkit::feeds::demo_document(Feed::News, c.day);
    EXPECT_NE(news.find(std::string(R"("date": ")") + c.first_news + '"'), std::string::npos) << news;
    EXPECT_EQ(news.find('@'), std::string::npos) << news;
    const std::string voters = testkit::feeds::demo_document(Feed::Voters, c.day);
    // The comma marks the end of the number, so a longer one beginning with the same digits does
    // not match.
    EXPECT_NE(voters.find(std::string(R"("month_ends_at": )") + c.month_end + ','), std::string::npos) << voters;
    const std::string shop = testkit::feeds::demo_document(Feed::Shop, c.day);
    EXPECT_NE(shop.find(std::string(R"("ends_at": )") + c.bonus_end + ','), std::string::npos) << shop;
    EXPECT_NE(shop.find(c.bonus_day), std::string::npos) << shop;
  }
}

TEST_F(SiteFeedsTest, FailuresTakeEachFeedsWay) {
  state();
  test::LogCapture log(kLogTarget);
  // The new routes replace the ones mounted by the fixture, so all five feeds meet the same 404
  // and differ only in how the launcher treats it.
  for (const Feed feed : {Feed::News, Feed::Playlist, Feed::Shop, Feed::World, Feed::Voters})
    server.route(testkit::feeds::route(feed), testing::handlers::reply(404, "introuvable"));
  const Json refused = {{"kind", "error"}, {"message", "Le site a refusé la demande (404 Not Found)."}};
  for (const char* name : {"news", "playlist", "shop"}) {
    const auto answer = test::dispatch(app, name);
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.value, refused) << name;
  }
  // These two treat a refusal as missing data: the page gets a successful null, and the reason is
  // left in a debug line.
  for (const char* name : {"world", "voters"}) {
    const auto answer = test::dispatch(app, name);
    EXPECT_TRUE(answer.ok) << name;
    EXPECT_EQ(answer.value, Json(nullptr)) << name;
  }
  EXPECT_EQ(log.count("debug état du monde indisponible error=Le site a refusé la demande (404 Not Found)."), 1u);
  EXPECT_EQ(log.count("debug classement des voteurs indisponible error=Le site a refusé la demande (404 Not Found)."), 1u);
}

TEST_F(SiteFeedsTest, AClientThatFailedItsSetUpFailsEveryFeed) {
  http::Settings broken;
  broken.roots_pem = "not a certificate";
  make_state(temp / "Avorane", std::nullopt, false, test::test_endpoints(server.url("")),
             http::Http::shared_client(runtime.executor(), broken));
  // World and voters turn a 404 into null, but a client that could not be set up is an error for
  // them too.
  for (const char* name : kFeeds) {
    const auto answer = test::dispatch(app, name);
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.value["kind"], "error") << name;
    EXPECT_TRUE(answer.value["message"].get<std::string>().starts_with("Réglages du lanceur invalides : ")) << name;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

// Every feed request is held by the site until all five have arrived: the
// feeds run at the same time, while both session slots are held as a sign-in
// or a game start would hold them.
TEST_F(SiteFeedsTest, FeedsRunTogetherAndTakeNoSessionLock) {
  const auto s = state();
  auto arrived = std::make_shared<std::atomic<int>>(0);
  for (const Feed feed : {Feed::News, Feed::Playlist, Feed::Shop, Feed::World, Feed::Voters}) {
    auto document = testkit::feeds::faults::document(testkit::feeds::demo_document(feed));
    // The handler owns its copies because it runs after this loop step has ended; the counter is
    // shared through its pointer, so all five handlers see one total.
    server.route(testkit::feeds::route(feed), [arrived, document](testing::Exchange& exchange) -> boost::asio::awaitable<void> {
      // Each request counts itself before it waits, otherwise the total could never reach five. If
      // the feeds ran one after another, the first would be held here while the second was never
      // sent, and its call could not succeed.
      arrived->fetch_add(1);
      while (arrived->load() < 5) co_await exchange.sleep(1ms);
      co_await document(exchange);
    });
  }
  // Both locks stay held until the test ends, so a feed that waited for either slot could not
  // answer.
  auto main = s->session.lock.try_lock();
  auto beta = s->beta_session.lock.try_lock();
  ASSERT_TRUE(main && beta);
  // dispatch() blocks until its answer arrives, so each call gets its own thread; made in turn
  // from this one, the first would wait for requests not yet sent.
  std::vector<std::future<test::Answer>> answers;
  for (const char* name : kFeeds)
    answers.push_back(std::async(std::launch::async, [this, name] { return test::dispatch(app, name); }));
  for (auto& answer : answers) EXPECT_TRUE(answer.get().ok);
  EXPECT_EQ(server.max_in_flight(), 5u);
  EXPECT_TRUE(s->session.lock.is_locked());
}

}  // namespace
}  // namespace launcher_lib
