// This file runs a task on a plain io_context too; wrapping its executor as a
// coroutine's executor trips a false -Wnull-dereference in g++ 12 at -O2.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "runtime/timer.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/async_lock.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using launcher_lib::runtime::Clock;
using launcher_lib::runtime::Interval;
using launcher_lib::runtime::Runtime;
using launcher_lib::runtime::RuntimeOptions;
using launcher_lib::runtime::sleep_for;
using launcher_lib::runtime::Task;
using launcher_lib::runtime::timeout;

// Sets its flag when the coroutine frame holding it goes, however it ends.
struct Ended {
  std::atomic<bool>& flag;
  ~Ended() { flag = true; }
};

Task<int> slow_value(std::atomic<bool>& ended) {
  Ended mark{ended};
  co_await sleep_for(1h);
  co_return 1;
}

Task<std::string> quick_value() {
  co_await sleep_for(0ms);
  co_return "prêt";
}

Task<int> failing() {
  co_await sleep_for(0ms);
  throw std::runtime_error("échec interne");
}

TEST(Timeout, RunningOutGivesNulloptAndTheOperationHasEnded) {
  Runtime rt(RuntimeOptions{.worker_threads = 4, .blocking_threads = 1});
  std::atomic<bool> ended{false};
  const auto result = rt.block_on([&]() -> Task<std::pair<std::optional<int>, bool>> {
    auto value = co_await timeout(1ms, slow_value(ended));
    co_return std::pair{value, ended.load()};
  });
  EXPECT_FALSE(result.first);
  // Cancelled and finished before timeout returned.
  EXPECT_TRUE(result.second);
}

TEST(Timeout, AnOperationInTimeGivesItsValueAndStopsTheTimer) {
  Runtime rt(RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  // With a limit of an hour, a timer left running would hang this test.
  auto value = rt.block_on([]() -> Task<std::optional<std::string>> { co_return co_await timeout(1h, quick_value()); });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "prêt");

  const bool in_time = rt.block_on([]() -> Task<bool> { co_return co_await timeout(1h, sleep_for(0ms)); });
  EXPECT_TRUE(in_time);
  const bool late = rt.block_on([]() -> Task<bool> { co_return co_await timeout(1ms, sleep_for(1h)); });
  EXPECT_FALSE(late);
}

TEST(Timeout, AFailureOfTheOperationReachesTheCaller) {
  Runtime rt(RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  EXPECT_THROW(rt.block_on([]() -> Task<std::optional<int>> { co_return co_await timeout(1h, failing()); }), std::runtime_error);
}

TEST(Timeout, NestedLimitsEachCancelTheirOwnOperation) {
  Runtime rt(RuntimeOptions{.worker_threads = 4, .blocking_threads = 1});
  std::atomic<bool> ended{false};
  const auto outer = rt.block_on(
      [&]() -> Task<std::optional<std::optional<int>>> { co_return co_await timeout(1h, timeout(1ms, slow_value(ended))); });
  ASSERT_TRUE(outer);    // the outer limit was not reached
  EXPECT_FALSE(*outer);  // the inner one was
  EXPECT_TRUE(ended);
}

TEST(Timeout, CancellingTheCallerCancelsTheOperationRatherThanTimingOut) {
  Runtime rt(RuntimeOptions{.worker_threads = 4, .blocking_threads = 1});
  std::atomic<bool> ended{false};
  std::atomic<bool> saw_nullopt{false};
  auto caller = [&]() -> Task<void> {
    auto value = co_await timeout(1h, slow_value(ended));
    saw_nullopt = !value.has_value();
  };
  // The outer limit cancels `caller` while it waits in the inner timeout.
  const bool in_time = rt.block_on([&]() -> Task<bool> { co_return co_await timeout(1ms, caller()); });
  EXPECT_FALSE(in_time);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(saw_nullopt);  // the inner timeout rethrew the cancellation
}

TEST(Timeout, WorksOnAPlainSingleThreadedContextToo) {
  boost::asio::io_context context;
  std::atomic<bool> ended{false};
  auto future = boost::asio::co_spawn(
      context, [&]() -> Task<std::optional<int>> { co_return co_await timeout(1ms, slow_value(ended)); },
      boost::asio::use_future);
  context.run();
  EXPECT_FALSE(future.get());
  EXPECT_TRUE(ended);
}

TEST(SleepFor, CancellationThrowsOperationAborted) {
  Runtime rt(RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  std::atomic<bool> aborted{false};
  auto sleeper = [&]() -> Task<void> {
    try {
      co_await sleep_for(1h);
    } catch (const boost::system::system_error& e) {
      aborted = e.code() == boost::asio::error::operation_aborted;
      throw;
    }
  };
  EXPECT_FALSE(rt.block_on([&]() -> Task<bool> { co_return co_await timeout(1ms, sleeper()); }));
  EXPECT_TRUE(aborted);
}

TEST(Interval, TicksOncePerPeriodAtTheEarliest) {
  Runtime rt(RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  constexpr auto kPeriod = 2ms;
  const bool never_early = rt.block_on([&]() -> Task<bool> {
    Interval ticker(co_await boost::asio::this_coro::executor, kPeriod);
    const auto start = Clock::now();
    bool ok = ticker.period() == kPeriod;
    for (int k = 1; k <= 5; ++k) {
      co_await ticker.tick();
      // A lower bound only: a tick is never early.
      ok = ok && Clock::now() - start >= k * kPeriod;
    }
    co_return ok;
  });
  EXPECT_TRUE(never_early);
}

TEST(Interval, ALateLoopSkipsMissedTicksInsteadOfBursting) {
  Runtime rt(RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  constexpr auto kPeriod = 2ms;
  const bool spaced = rt.block_on([&]() -> Task<bool> {
    Interval ticker(co_await boost::asio::this_coro::executor, kPeriod);
    co_await sleep_for(10 * kPeriod);  // miss several ticks
    co_await ticker.tick();            // the late one, at once
    const auto after_late = Clock::now();
    co_await ticker.tick();  // a full period later, not at once
    co_return Clock::now() - after_late >= kPeriod;
  });
  EXPECT_TRUE(spaced);
}

}  // namespace
