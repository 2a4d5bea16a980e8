/*
 * Checks the semaphore's count, its order of service and what a cancelled wait leaves behind.
 * Permits are taken at once with try_acquire on the test thread or awaited with acquire in a task,
 * and go back on release or destruction. The Semaphore is declared before the Runtime in each
 * test, so it outlives the tasks that refer to it.
 */
#include "runtime/semaphore.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using launcher_lib::runtime::Permit;
using launcher_lib::runtime::Runtime;
using launcher_lib::runtime::RuntimeOptions;
using launcher_lib::runtime::Semaphore;
using launcher_lib::runtime::sleep_for;
using launcher_lib::runtime::Task;
using launcher_lib::runtime::timeout;
using runtime_test::eventually;

TEST(Semaphore, NeverMoreHoldersThanPermits) {
  constexpr std::size_t kPermits = 4;
  Semaphore slots(kPermits);
  Runtime rt(RuntimeOptions{.worker_threads = 8, .blocking_threads = 1});
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::atomic<int> finished{0};

  std::vector<std::future<void>> done;
  for (int t = 0; t < 96; ++t) {
    done.push_back(rt.spawn([&, t]() -> Task<void> {
      for (int round = 0; round < 10; ++round) {
        // Held until the end of the loop body, after the decrement, so inside never counts more
        // than the real holders.
        Permit permit = co_await slots.acquire();
        const int now = ++inside;
        int seen = most_inside.load();
        // A failed exchange reloads seen. With now 3 and seen 2, another task storing 4 makes it
        // fail, seen becomes 4 and the loop ends.
        while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {}
        // Suspends some holders with the permit in hand: task 0 in round 0 does both waits, task 1
        // neither.
        if ((t + round) % 2 == 0) co_await boost::asio::post(boost::asio::use_awaitable);
        if ((t + round) % 5 == 0) co_await sleep_for(0ms);
        --inside;
      }
      ++finished;
    }));
  }
  for (auto& d : done) d.get();
  EXPECT_EQ(finished.load(), 96);
  EXPECT_LE(most_inside.load(), static_cast<int>(kPermits));
  EXPECT_GE(most_inside.load(), 1);
  EXPECT_EQ(slots.available(), kPermits);
}

TEST(Semaphore, PermitsGoToWaitersInArrivalOrder) {
  Semaphore slots(2);
  Runtime rt(RuntimeOptions{.worker_threads = 4, .blocking_threads = 1});
  auto first = slots.try_acquire();
  auto second = slots.try_acquire();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(slots.try_acquire());

  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::future<Permit>> waiters;
  for (int i = 0; i < 6; ++i) {
    waiters.push_back(rt.spawn([&, i]() -> Task<Permit> {
      Permit permit = co_await slots.acquire();
      std::lock_guard hold(order_mutex);
      order.push_back(i);
      co_return permit;  // kept by the test, so each release frees exactly one
    }));
    // The next task is spawned only once this one is queued; otherwise four workers could reach
    // acquire in any order.
    ASSERT_TRUE(eventually([&] { return slots.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  std::vector<Permit> held;
  first->release();
  held.push_back(waiters[0].get());
  second->release();
  held.push_back(waiters[1].get());
  for (std::size_t i = 2; i < waiters.size(); ++i) {
    // Frees the older of the two held permits: waiter 0's for i = 2, waiter 1's for i = 3. Waiting
    // for waiter i before the next release keeps the recorded order independent of thread
    // scheduling.
    held[i % 2].release();
    held[i % 2] = waiters[i].get();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  held.clear();
  EXPECT_EQ(slots.available(), 2u);
}

TEST(Semaphore, ACancelledWaiterLeavesThePermitsAsTheyWere) {
  Semaphore slots(1);
  Runtime rt(RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  auto held = slots.try_acquire();
  ASSERT_TRUE(held);
  const bool got = rt.block_on([&]() -> Task<bool> {
    // The only permit is held outside, so just the limit can end this wait.
    auto permit = co_await timeout(1ms, slots.acquire());
    co_return permit.has_value();
  });
  EXPECT_FALSE(got);
  EXPECT_EQ(slots.waiting(), 0u);
  // A 1 here would mean the cancelled waiter gave back a permit it never had.
  EXPECT_EQ(slots.available(), 0u);
  held->release();
  EXPECT_EQ(slots.available(), 1u);
}

}  // namespace
