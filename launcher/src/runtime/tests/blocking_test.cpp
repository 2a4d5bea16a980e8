// This file runs a task on a plain io_context too; wrapping its executor as a
// coroutine's executor trips a false -Wnull-dereference in g++ 12 at -O2.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "runtime/blocking.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using launcher_lib::runtime::blocking;
using launcher_lib::runtime::BlockingFailure;
using launcher_lib::runtime::BlockingResult;
using launcher_lib::runtime::release_on_pool;
using launcher_lib::runtime::Runtime;
using launcher_lib::runtime::RuntimeOptions;
using launcher_lib::runtime::start_blocking;
using launcher_lib::runtime::Task;
using launcher_lib::runtime::timeout;
using runtime_test::eventually;

TEST(Blocking, RunsOnThePoolAndResumesOnTheTaskExecutor) {
  Runtime rt(RuntimeOptions{.worker_threads = 2, .blocking_threads = 2});
  struct Seen {
    bool fn_on_pool = false;
    bool fn_on_worker = true;
    bool back_on_worker = false;
    bool back_on_own_executor = false;
    int value = 0;
  };
  const Seen seen = rt.block_on([&]() -> Task<Seen> {
    Seen s;
    auto result = co_await blocking([&] {
      s.fn_on_pool = rt.on_blocking_thread();
      s.fn_on_worker = rt.on_worker_thread();
      return 6 * 7;
    });
    s.back_on_worker = rt.on_worker_thread();
    const auto own = co_await boost::asio::this_coro::executor;
    const auto* strand = own.target<Runtime::TaskExecutor>();
    s.back_on_own_executor = strand != nullptr && strand->running_in_this_thread();
    s.value = result.value_or(-1);
    co_return s;
  });
  EXPECT_TRUE(seen.fn_on_pool);
  EXPECT_FALSE(seen.fn_on_worker);
  EXPECT_TRUE(seen.back_on_worker);
  EXPECT_TRUE(seen.back_on_own_executor);
  EXPECT_EQ(seen.value, 42);
}

TEST(Blocking, AThrowingCallableBecomesAnErrorValue) {
  Runtime rt(RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  auto failed = rt.block_on([]() -> Task<BlockingResult<int>> {
    co_return co_await blocking([]() -> int { throw std::runtime_error("disque illisible"); });
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "la tâche bloquante a échoué : disque illisible");

  auto odd = rt.block_on([]() -> Task<BlockingResult<void>> { co_return co_await blocking([] { throw 17; }); });
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().text, "la tâche bloquante a échoué : exception inconnue");
}

TEST(Blocking, VoidAndMoveOnlyResults) {
  Runtime rt(RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  std::atomic<bool> ran{false};
  auto done = rt.block_on([&]() -> Task<BlockingResult<void>> { co_return co_await blocking([&] { ran = true; }); });
  EXPECT_TRUE(done.has_value());
  EXPECT_TRUE(ran);

  auto owned = rt.block_on([]() -> Task<BlockingResult<std::unique_ptr<std::string>>> {
    co_return co_await blocking([] { return std::make_unique<std::string>("contenu"); });
  });
  ASSERT_TRUE(owned && *owned);
  EXPECT_EQ(**owned, "contenu");
}

TEST(Blocking, ManyCallsFromManyTasksAllComeBack) {
  Runtime rt(RuntimeOptions{.worker_threads = 4, .blocking_threads = 4});
  std::vector<std::future<long>> done;
  for (int t = 0; t < 32; ++t) {
    done.push_back(rt.spawn([t]() -> Task<long> {
      long sum = 0;
      for (int i = 0; i < 20; ++i) {
        auto work = [t, i] { return static_cast<long>(t * 100 + i); };
        auto part = co_await blocking(std::move(work));
        sum += part.value_or(-1'000'000);
      }
      co_return sum;
    }));
  }
  for (int t = 0; t < 32; ++t) EXPECT_EQ(done[t].get(), 20L * t * 100 + 190);
}

// The documented use: a callable that refers to the task's locals. A
// cancellation that comes while it runs must not resume the task (and free
// those locals) before it has ended.
TEST(Blocking, ACancelledWaitEndsOnlyOnceTheRunningCallHasEnded) {
  Runtime rt(RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  struct Seen {
    bool ended_before_resuming = false;
    bool value_given = false;
  };
  std::promise<void> resumed;
  std::shared_future<void> task_resumed = resumed.get_future().share();
  const Seen seen = rt.block_on([&]() -> Task<Seen> {
    Seen s;
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
    // A call the limit cut off before it started was skipped: try again with
    // a longer limit until one starts, which then runs out of time.
    for (auto limit = 1ms; !started.load(); limit *= 2) {
      auto call = [&] {
        started = true;
        // A runtime that resumed the task under the call would do so at
        // once; the grace only bounds how long a sound one keeps the call.
        (void)task_resumed.wait_for(300ms);
        ended = true;
        return 7;
      };
      auto result = co_await timeout(limit, blocking(std::move(call)));
      if (started.load()) {
        s.ended_before_resuming = ended.load();
        s.value_given = result.has_value() && *result && **result == 7;
      }
    }
    resumed.set_value();
    co_return s;
  });
  EXPECT_TRUE(seen.ended_before_resuming);
  EXPECT_TRUE(seen.value_given);  // the call ran to its end: its value is kept
}

TEST(Blocking, ACallCancelledBeforeItStartsIsSkipped) {
  Runtime rt(RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> busy{false};
  // Occupy the only blocking thread.
  auto occupier = rt.spawn([&, released]() -> Task<void> {
    auto call = [&, released] {
      busy = true;
      released.wait();
    };
    co_await blocking(std::move(call));
  });
  ASSERT_TRUE(eventually([&] { return busy.load(); }));

  std::atomic<bool> skipped_ran{false};
  const bool in_time = rt.block_on([&]() -> Task<bool> {
    auto result = co_await timeout(1ms, blocking([&] { skipped_ran = true; }));
    co_return result;
  });
  EXPECT_FALSE(in_time);
  release.set_value();
  occupier.get();
  // The pool serves its queue in order: once this one ran, the skipped one had its turn.
  EXPECT_TRUE(rt.block_on([]() -> Task<bool> { co_return (co_await blocking([] {})).has_value(); }));
  EXPECT_FALSE(skipped_ran);
}

TEST(Blocking, OutsideARuntimeItIsAnErrorAndNothingRuns) {
  boost::asio::io_context foreign;
  bool ran = false;
  auto future = boost::asio::co_spawn(
      foreign, [&]() -> Task<BlockingResult<void>> { co_return co_await blocking([&] { ran = true; }); },
      boost::asio::use_future);
  foreign.run();
  auto result = future.get();
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().text.empty());
  EXPECT_FALSE(ran);
}

TEST(Blocking, DestroyingTheRuntimeWithCallsPendingIsClean) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> busy{false};
  std::atomic<int> ran{0};
  {
    Runtime rt(RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
    rt.detach([&, released]() -> Task<void> {
      auto call = [&, released] {
        busy = true;
        released.wait();
        ++ran;
      };
      co_await blocking(std::move(call));
    });
    ASSERT_TRUE(eventually([&] { return busy.load(); }));
    for (int i = 0; i < 8; ++i) {
      rt.detach([&]() -> Task<void> { co_await blocking([&] { ++ran; }); });
    }
    std::thread releaser([&] { release.set_value(); });
    rt.stop();  // waits for the running call; the queued ones are dropped
    releaser.join();
  }
  EXPECT_GE(ran.load(), 1);
}

TEST(Blocking, AStartedCallRunsWhileTheTaskGoesOn) {
  Runtime rt(RuntimeOptions{.worker_threads = 2, .blocking_threads = 2});
  struct Seen {
    bool task_went_on = false;  // the call waited for the task, not the other way round
    bool fn_on_pool = false;
    int value = 0;
    bool taken_twice = true;
  };
  const Seen seen = rt.block_on([&]() -> Task<Seen> {
    Seen s;
    auto go = std::make_shared<std::promise<void>>();
    auto call = [&rt, &s, gate = go->get_future().share()] {
      s.fn_on_pool = rt.on_blocking_thread();
      return gate.wait_for(10s) == std::future_status::ready ? 42 : -1;
    };
    auto started = co_await start_blocking(std::move(call));
    go->set_value();  // the call can only end after this line
    s.task_went_on = true;
    auto result = co_await started.result();
    s.value = result.value_or(0);
    auto again = co_await started.result();
    s.taken_twice = again.has_value();
    co_return s;
  });
  EXPECT_TRUE(seen.task_went_on);
  EXPECT_TRUE(seen.fn_on_pool);
  EXPECT_EQ(seen.value, 42);
  EXPECT_FALSE(seen.taken_twice);
}

TEST(Blocking, AStartedCallWhoseResultIsNeverAskedStillRuns) {
  Runtime rt(RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  std::promise<void> done;
  auto ran = done.get_future();
  rt.block_on([&]() -> Task<void> {
    auto call = [&done] { done.set_value(); };
    (void)co_await start_blocking(std::move(call));
  });
  EXPECT_EQ(ran.wait_for(10s), std::future_status::ready);

  // Outside a runtime: an error value, and nothing runs.
  boost::asio::io_context foreign;
  bool ran_here = false;
  auto future = boost::asio::co_spawn(
      foreign,
      [&]() -> Task<BlockingResult<void>> {
        auto call = [&ran_here] { ran_here = true; };
        auto started = co_await start_blocking(std::move(call));
        co_return co_await started.result();
      },
      boost::asio::use_future);
  foreign.run();
  EXPECT_FALSE(future.get());
  EXPECT_FALSE(ran_here);
}

// Records the thread that destroys it, once.
struct Witness {
  explicit Witness(std::promise<std::thread::id>* destination) : to(destination) {}
  Witness(Witness&& other) noexcept : to(std::exchange(other.to, nullptr)) {}
  Witness& operator=(Witness&&) = delete;
  ~Witness() {
    if (to != nullptr) to->set_value(std::this_thread::get_id());
  }
  std::promise<std::thread::id>* to;
};

TEST(Blocking, ReleaseOnPoolDestroysThereWithoutWaiting) {
  Runtime rt(RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  std::promise<std::thread::id> destroyed;
  auto where = destroyed.get_future();
  std::promise<void> hold;
  // The pool's only thread is busy: the release still returns at once.
  std::atomic<bool> busy{false};
  rt.detach([&]() -> Task<void> {
    auto wait = [&] {
      busy = true;
      hold.get_future().wait();
    };
    co_await blocking(std::move(wait));
  });
  ASSERT_TRUE(eventually([&] { return busy.load(); }));
  const std::thread::id task_thread = rt.block_on([&]() -> Task<std::thread::id> {
    const auto executor = co_await boost::asio::this_coro::executor;
    release_on_pool(executor, Witness(&destroyed));
    co_return std::this_thread::get_id();
  });
  EXPECT_EQ(where.wait_for(50ms), std::future_status::timeout);
  hold.set_value();
  ASSERT_EQ(where.wait_for(10s), std::future_status::ready);
  EXPECT_NE(where.get(), task_thread);

  // Outside a runtime: destroyed at once, by the caller.
  boost::asio::io_context foreign;
  std::promise<std::thread::id> here;
  release_on_pool(foreign.get_executor(), Witness(&here));
  EXPECT_EQ(here.get_future().get(), std::this_thread::get_id());
}

}  // namespace
