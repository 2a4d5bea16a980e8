/*
 * Drives the coroutine lock from tasks on a multi-threaded runtime and checks queue order, mutual
 * exclusion, guard moves, cancellation and teardown. Each test declares the lock before the
 * runtime, because tasks still pending refer to the lock while the runtime's destructor destroys
 * them. Where arrival order matters, the test thread takes the lock itself or waits for a promise,
 * then polls the waiter count before its next step. Task results come back through futures, whose
 * `get` also rethrows what a task threw.
 */
#include "runtime/async_lock.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using launcher_lib::runtime::AsyncLock;
using launcher_lib::runtime::LockGuard;
using launcher_lib::runtime::Runtime;
using launcher_lib::runtime::RuntimeOptions;
using launcher_lib::runtime::sleep_for;
using launcher_lib::runtime::Task;
using launcher_lib::runtime::timeout;
using runtime_test::eventually;

TEST(AsyncLock, WaitersAreServedInArrivalOrder) {
  AsyncLock lock;
  Runtime rt(RuntimeOptions{.worker_threads = 4, .blocking_threads = 1});
  std::optional<LockGuard> holder = lock.try_lock();
  ASSERT_TRUE(holder && holder->owns_lock());

  constexpr int kWaiters = 24;
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::future<void>> done;
  for (int i = 0; i < kWaiters; ++i) {
    // `i` is captured by value because the loop changes it while earlier tasks are still queued.
    // The rest is by reference and outlives the tasks, which are all waited for below.
    done.push_back(rt.spawn([&, i]() -> Task<void> {
      LockGuard guard = co_await lock.lock();
      {
        // Keeps the vector sound even if the lock under test let two tasks in. The inner scope
        // ends before the sleep, so this thread-bound mutex is never held across a suspension.
        std::lock_guard hold(order_mutex);
        order.push_back(i);
      }
      co_await sleep_for(0ms);  // give a newcomer every chance to jump the queue
    }));
    // The next one arrives only once this one is queued.
    ASSERT_TRUE(eventually([&] { return lock.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  // While waiters queue, the lock is not for the taking.
  EXPECT_FALSE(lock.try_lock());
  // One unlock sets off the whole chain: task 0 gets the lock, and the end of each guard passes it
  // on, up to task 23.
  holder->unlock();
  for (auto& d : done) d.get();

  std::vector<int> expected(kWaiters);
  for (int i = 0; i < kWaiters; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(lock.is_locked());
  EXPECT_EQ(lock.waiting(), 0u);
}

TEST(AsyncLock, OneHolderAtATimeUnderManyTasksAndThreads) {
  AsyncLock lock;
  Runtime rt(RuntimeOptions{.worker_threads = 8, .blocking_threads = 1});
  constexpr int kTasks = 64;
  constexpr int kRounds = 50;
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  long counter = 0;  // plain on purpose: only the lock protects it

  std::vector<std::future<void>> done;
  for (int t = 0; t < kTasks; ++t) {
    done.push_back(rt.spawn([&, t]() -> Task<void> {
      for (int round = 0; round < kRounds; ++round) {
        auto guard = co_await lock.lock();
        const int now = ++inside;
        int seen = most_inside.load();
        // Raises the recorded maximum to `now`. A failed exchange reloads `seen`, so the loop ends
        // once the store succeeds or another task has recorded as much.
        while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {}
        // The read and the write sit on either side of the suspensions, so a second holder would
        // lose an update: both read 10, both write 11.
        const long before = counter;
        // Suspend while holding it, so other threads run meanwhile.
        if ((round + t) % 3 == 0) co_await boost::asio::post(boost::asio::use_awaitable);
        // The two remainders mix the paths: with `t` 0, round 0 does both suspensions, round 3
        // only the post, round 7 only the sleep, round 1 neither.
        if ((round + t) % 7 == 0) co_await sleep_for(0ms);
        counter = before + 1;
        // Must come before the guard dies at the end of the iteration, or the next holder could
        // count 2 without any overlap.
        --inside;
      }
    }));
  }
  for (auto& d : done) d.get();
  EXPECT_EQ(counter, static_cast<long>(kTasks) * kRounds);
  EXPECT_EQ(most_inside.load(), 1);
  EXPECT_FALSE(lock.is_locked());
}

TEST(AsyncLock, HolderKeepsItAcrossASleep) {
  AsyncLock lock;
  Runtime rt(RuntimeOptions{.worker_threads = 4, .blocking_threads = 1});
  std::promise<void> taken;
  std::atomic<bool> go{false};
  std::atomic<bool> released{false};

  auto holder = rt.spawn([&]() -> Task<void> {
    auto guard = co_await lock.lock();
    taken.set_value();
    while (!go.load()) co_await sleep_for(1ms);
    // Set while the guard is still alive, so the second task, which reads the flag only once it
    // has the lock, must see true. A lock let go during the sleeps could give it false.
    released = true;
  });
  taken.get_future().wait();
  auto second = rt.spawn([&]() -> Task<bool> {
    auto guard = co_await lock.lock();
    co_return released.load();
  });
  // `go` stays false until the second task is queued, so it really waits through the holder's
  // sleeps.
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
  EXPECT_FALSE(lock.try_lock());
  go = true;
  holder.get();
  EXPECT_TRUE(second.get());
}

TEST(AsyncLock, GuardMovesAndUnlocksEarly) {
  AsyncLock lock;
  Runtime rt(RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  const bool ok = rt.block_on([&]() -> Task<bool> {
    LockGuard first = co_await lock.lock();
    LockGuard moved = std::move(first);
    // The checks are gathered in one bool that the task returns, and the test thread asserts on
    // it.
    bool good = !first.owns_lock() && moved.owns_lock() && lock.is_locked();
    std::vector<LockGuard> kept;
    kept.push_back(std::move(moved));
    good = good && lock.is_locked() && !lock.try_lock();
    kept.front().unlock();
    good = good && !lock.is_locked() && !kept.front().owns_lock();
    // Assigning over a held guard releases what it held.
    LockGuard again = co_await lock.lock();
    again = LockGuard();
    good = good && !lock.is_locked();
    co_return good;
  });
  EXPECT_TRUE(ok);
}

TEST(AsyncLock, ACancelledWaiterNeitherTakesNorLosesTheLock) {
  AsyncLock lock;
  Runtime rt(RuntimeOptions{.worker_threads = 4, .blocking_threads = 1});
  std::optional<LockGuard> holder = lock.try_lock();
  ASSERT_TRUE(holder);

  // A waiter that gives up, then one that keeps waiting behind it.
  const bool got = rt.block_on([&]() -> Task<bool> {
    // The test thread holds the lock throughout, so this wait can only end by the timeout, leaving
    // the optional empty.
    auto guard = co_await timeout(1ms, lock.lock());
    co_return guard.has_value();
  });
  EXPECT_FALSE(got);
  EXPECT_EQ(lock.waiting(), 0u);
  EXPECT_TRUE(lock.is_locked());

  auto quitter = rt.spawn([&]() -> Task<bool> {
    // An hour is far beyond the test's run, so this waiter has a timeout armed but should get the
    // lock first.
    auto guard = co_await timeout(1h, lock.lock());
    co_return guard.has_value();
  });
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
  auto patient = rt.spawn([&]() -> Task<void> { auto guard = co_await lock.lock(); });
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 2; }));
  holder->unlock();
  // The first in line takes it, then hands it on.
  EXPECT_TRUE(quitter.get());
  patient.get();
  EXPECT_FALSE(lock.is_locked());
  EXPECT_TRUE(lock.try_lock());
}

TEST(AsyncLock, ReleaseRacingACancellationKeepsTheLockConsistent) {
  AsyncLock lock;
  Runtime rt(RuntimeOptions{.worker_threads = 8, .blocking_threads = 1});
  std::mt19937 random(7);
  // Hold time and patience share one range, so timeouts fall before, around and after the release:
  // holding 200 with patience 50 favours giving up, 50 with 200 favours getting the lock.
  std::uniform_int_distribution<int> micros(0, 300);
  for (int round = 0; round < 300; ++round) {
    const auto hold_for = std::chrono::microseconds(micros(random));
    const auto give_up_after = std::chrono::microseconds(micros(random));
    std::promise<void> taken;
    auto holder = rt.spawn([&, hold_for]() -> Task<void> {
      auto guard = co_await lock.lock();
      taken.set_value();
      co_await sleep_for(hold_for);
    });
    // The waiters start only once the holder has the lock, so they contend with it from the
    // outset.
    taken.get_future().wait();
    std::vector<std::future<bool>> waiters;
    for (int w = 0; w < 3; ++w) {
      waiters.push_back(rt.spawn([&, give_up_after]() -> Task<bool> {
        auto guard = co_await timeout(give_up_after, lock.lock());
        if (guard) co_await sleep_for(0ms);  // hold it across a suspension
        co_return guard.has_value();
      }));
    }
    holder.get();
    // Either result is right, depending on who won the race, so the values are dropped; only the
    // state of the lock afterwards is checked.
    for (auto& w : waiters) w.get();
    ASSERT_EQ(lock.waiting(), 0u) << "round " << round;
    // The guard made here is a temporary that ends with the check, leaving the lock free for the
    // next round's holder.
    ASSERT_TRUE(lock.try_lock()) << "round " << round;
  }
}

TEST(AsyncLock, DestroyingTheRuntimeEndsWaitingTasksAndFreesTheLock) {
  AsyncLock lock;
  std::optional<LockGuard> holder;
  {
    Runtime rt(RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
    holder = lock.try_lock();
    for (int i = 0; i < 8; ++i) rt.detach([&]() -> Task<void> { auto guard = co_await lock.lock(); });
    ASSERT_TRUE(eventually([&] { return lock.waiting() == 8; }));
    // Called from outside the runtime, this joins its threads, so no task can run during the
    // checks that follow.
    rt.stop();
    // The first waiter is granted the lock, but its task will never resume.
    holder->unlock();
    // The grant takes the first of the 8 out of the queue at once, although its task has not
    // resumed.
    EXPECT_EQ(lock.waiting(), 7u);
    EXPECT_TRUE(lock.is_locked());
  }
  // Destroying the pending tasks has to empty the queue and also free the lock granted to the one
  // that never resumed.
  EXPECT_EQ(lock.waiting(), 0u);
  EXPECT_FALSE(lock.is_locked());
}

}  // namespace
