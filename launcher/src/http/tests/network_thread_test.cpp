// The transport made from a runtime's executor: its socket work on the
// runtime's network thread, its results back on the calling task.
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/http.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"
#include "testing/test_ca.hpp"
#include "testing/test_server.hpp"

namespace launcher_lib::http {
namespace {

using namespace std::chrono_literals;
using runtime::Runtime;
using runtime::Task;
namespace handlers = testing::handlers;

TEST(NetworkThread, FoundFromEveryExecutorOfTheRuntimeOnly) {
  Runtime rt;
  const auto from_scheduler = runtime::detail::network_executor_of(rt.executor());
  ASSERT_TRUE(from_scheduler);
  EXPECT_EQ(*from_scheduler, rt.network_executor());
  EXPECT_EQ(runtime::detail::network_executor_of(rt.network_executor()), rt.network_executor());
  const bool on_network = rt.block_on([&]() -> Task<bool> {
    co_await boost::asio::post(boost::asio::bind_executor(rt.network_executor(), boost::asio::use_awaitable));
    co_return rt.on_network_thread() && !rt.on_worker_thread();
  });
  EXPECT_TRUE(on_network);

  boost::asio::io_context plain;
  EXPECT_FALSE(runtime::detail::network_executor_of(plain.get_executor()));
}

TEST(NetworkThread, RequestsFromManyTasksComeBackOnTheirTasks) {
  testing::TestServer server;
  server.route("/x", handlers::reply(200, std::string(100'000, 'x')));
  Runtime rt;
  const Http http = Http::shared_client(rt.executor());
  std::vector<std::future<bool>> runs;
  for (int i = 0; i < 12; ++i) {
    runs.push_back(rt.spawn([&]() -> Task<bool> {
      auto body = co_await http.get(server.url("/x"), 200'000);
      co_return body && body->size() == 100'000 && rt.on_worker_thread();
    }));
  }
  for (auto& run : runs) EXPECT_TRUE(run.get());
}

TEST(NetworkThread, ATaskCancelledByItsTimeLimitLeavesTheTransportUsable) {
  testing::TestServer server;
  server.route("/stall", handlers::stall_body(testing::Reply{200, {}, std::string(1'000'000, 's')}, 10'000));
  server.route("/silent", handlers::no_reply());
  server.route("/x", handlers::reply(200, "bonjour"));
  Runtime rt;
  const Http http = Http::shared_client(rt.executor());
  const auto stalled_body = [&]() -> Task<bool> {
    auto response = co_await http.send(Request::get(server.url("/stall")));
    if (!response) co_return false;
    Bytes chunk;
    for (;;) {
      auto more = co_await response->next_chunk(chunk, 1h);
      if (!more || !*more) co_return false;
    }
  };
  const auto silent_head = [&]() -> Task<bool> {
    auto response = co_await http.send(Request::get(server.url("/silent")));
    co_return response.has_value();
  };
  const auto limited = [&](auto make) -> Task<bool> {
    auto operation = make();
    auto ended = co_await runtime::timeout(100ms, std::move(operation));
    co_return !ended.has_value();
  };
  EXPECT_TRUE(rt.block_on([&] { return limited(stalled_body); }));
  EXPECT_TRUE(rt.block_on([&] { return limited(silent_head); }));
  auto body = rt.block_on([&]() -> Task<Result<Bytes>> { co_return co_await http.get(server.url("/x"), 100); });
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, "bonjour");
}

// A runtime destroyed while its tasks are in the middle of transfers (bodies
// stalled mid-way, a head that never comes, a response held across a long
// wait) frees every transfer and client: none is kept alive by the client's
// table of active transfers once the network thread's pending work is gone.
TEST(NetworkThread, ARuntimeDestroyedMidTransferFreesEveryTransferAndClient) {
  testing::TestServer server;
  server.route("/stall", handlers::stall_body(testing::Reply{200, {}, std::string(1'000'000, 's')}, 10'000));
  server.route("/silent", handlers::no_reply());
  const Http::Held before = Http::held();
  {
    Runtime rt;
    const Http shared = Http::shared_client(rt.executor());
    const Http bulk = Http::bulk(rt.executor());
    constexpr int kStalled = 8;
    std::latch under_way(2 * kStalled + 1);
    for (const Http& http : {shared, bulk}) {
      for (int i = 0; i < kStalled; ++i) {
        // Holds its response and waits for bytes that never come.
        rt.detach([h = http, url = server.url("/stall"), &under_way]() -> Task<void> {
          auto response = co_await h.send(Request::get(url));
          if (!response) {
            under_way.count_down();
            co_return;
          }
          Bytes chunk;
          auto first = co_await response->next_chunk(chunk, 1h);
          under_way.count_down();
          if (!first || !*first) co_return;
          while (true) {
            auto more = co_await response->next_chunk(chunk, 1h);
            if (!more || !*more) co_return;
          }
        });
      }
    }
    // Holds a response across a wait of its own.
    rt.detach([h = shared, url = server.url("/stall"), &under_way]() -> Task<void> {
      auto response = co_await h.send(Request::get(url));
      under_way.count_down();
      co_await runtime::sleep_for(1h);
    });
    // Waits for a head that never comes.
    rt.detach([h = bulk, url = server.url("/silent")]() -> Task<void> { auto response = co_await h.send(Request::get(url)); });
    under_way.wait();
    EXPECT_GE(Http::held().transfers, before.transfers + 2 * kStalled + 1);
  }
  const Http::Held now = Http::held();
  EXPECT_EQ(now.transfers, before.transfers);
  EXPECT_EQ(now.clients, before.clients);
}

}  // namespace
}  // namespace launcher_lib::http
