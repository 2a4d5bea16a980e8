/*
 * Drives a Runtime from the test thread: tasks go in through spawn, block_on and detach, and their
 * values or exceptions come back through a future or the call itself. Two small coroutines supply
 * a plain value and a failure. Each test builds its own Runtime, so stopping or destroying one in
 * the middle of its work leaves the others untouched.
 */
#include "runtime/runtime.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/timer.hpp"

namespace {

using namespace std::chrono_literals;
using launcher_lib::runtime::Runtime;
using launcher_lib::runtime::RuntimeOptions;
using launcher_lib::runtime::Task;

Task<int> answer() { co_return 42; }

Task<int> fail() {
  // Suspends first, so the exception leaves a resumed coroutine and not its first run.
  co_await launcher_lib::runtime::sleep_for(0ms);
  throw std::runtime_error("raté");
}

TEST(Runtime, CountsAreAtLeastTheMinimums) {
  Runtime defaults;
  EXPECT_GE(defaults.worker_threads(), launcher_lib::runtime::kMinWorkerThreads);
  EXPECT_EQ(defaults.blocking_threads(), launcher_lib::runtime::kDefaultBlockingThreads);

  // Zeros are raised, not taken literally, and the result must still be able to run a task.
  Runtime tiny(RuntimeOptions{.worker_threads = 0, .blocking_threads = 0});
  EXPECT_EQ(tiny.worker_threads(), launcher_lib::runtime::kMinWorkerThreads);
  EXPECT_EQ(tiny.blocking_threads(), 1u);
  EXPECT_EQ(tiny.block_on(answer()), 42);
}

TEST(Runtime, SpawnAndBlockOnGiveTheValueOrTheException) {
  Runtime rt(RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  EXPECT_EQ(rt.spawn(answer()).get(), 42);
  EXPECT_EQ(rt.block_on(answer()), 42);
  EXPECT_THROW(rt.block_on(fail()), std::runtime_error);

  // A lambda's captures live as long as its task.
  auto text = std::make_shared<std::string>("capturé");
  auto length = rt.block_on([text]() -> Task<std::size_t> {
    co_await launcher_lib::runtime::sleep_for(1ms);
    co_return text->size();
  });
  EXPECT_EQ(length, text->size());
}

TEST(Runtime, TasksRunOnTheSchedulerThreads) {
  Runtime rt(RuntimeOptions{.worker_threads = 3, .blocking_threads = 1});
  EXPECT_FALSE(rt.on_worker_thread());
  const bool inside = rt.block_on([&]() -> Task<bool> {
    // Forces a resumption, so the check covers the thread a timer wakes the task on.
    co_await launcher_lib::runtime::sleep_for(0ms);
    co_return rt.on_worker_thread() && !rt.on_blocking_thread();
  });
  EXPECT_TRUE(inside);
}

TEST(Runtime, BlockOnFromInsideIsRefused) {
  Runtime rt(RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  const bool refused = rt.block_on([&]() -> Task<bool> {
    try {
      rt.block_on(answer());
    } catch (const std::logic_error&) { co_return true; }
    co_return false;
  });
  EXPECT_TRUE(refused);
}

TEST(Runtime, AFailingDetachedTaskOrHandlerDoesNotStopTheRuntime) {
  Runtime rt(RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  std::promise<void> failed;
  rt.detach([&]() -> Task<void> {
    // Set before the throw: the wait below proves that the task started, not that its exception
    // has been dealt with.
    failed.set_value();
    throw std::runtime_error("tâche détachée en échec");
    co_return;
  });
  failed.get_future().wait();
  // A raw handler that throws is caught by the worker loop.
  for (int i = 0; i < 4; ++i) boost::asio::post(rt.executor(), [] { throw std::runtime_error("gestionnaire en échec"); });
  // Four throwing handlers face two workers: if each throw ended a thread, none would be left to
  // run these.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(rt.block_on(answer()), 42);
}

TEST(Runtime, DestructionWithPendingTasksIsClean) {
  // Outlives the runtime, so it can be asked once the destructor has run.
  std::future<int> orphan;
  {
    Runtime rt(RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
    orphan = rt.spawn([]() -> Task<int> {
      co_await launcher_lib::runtime::sleep_for(1h);
      co_return 1;
    });
    for (int i = 0; i < 16; ++i) {
      // The lambda is called here, so detach gets the awaitable itself. The closure dies with this
      // statement, which is fine only because it captures nothing.
      rt.detach([]() -> Task<void> { co_await launcher_lib::runtime::sleep_for(1h); }());
    }
  }
  // The task never ended: its promise was destroyed with it.
  EXPECT_THROW(orphan.get(), std::future_error);
}

TEST(Runtime, StopIsIdempotent) {
  Runtime rt(RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  EXPECT_EQ(rt.block_on(answer()), 42);
  rt.stop();
  EXPECT_TRUE(rt.stopped());
  rt.stop();
  // Nothing would ever run it: refused rather than waited for.
  EXPECT_THROW(rt.block_on(answer()), std::logic_error);
}

}  // namespace
