// The worker threads of the scan and of the seed copy.
//
// Jobs are dealt one at a time through an atomic counter, biggest first: each
// thread that frees up takes the largest job left, which balances a few huge
// files against many small ones (in list order the last huge file often leaves
// three threads idle). Callers keep their results in list order themselves.
//
//   pool::Dealer dealer(pool::biggest_first(sizes));
//   pool::run(pool::kWorkers, [&](std::size_t) {
//     while (auto i = dealer.next()) work(*i);
//   });
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace launcher_lib::update::pool {

// Threads started by each scan and each seed copy.
inline constexpr std::size_t kWorkers = 4;

// The indexes 0..n-1 of `sizes`, largest size first; equal sizes keep list order.
std::vector<std::size_t> biggest_first(std::span<const std::uint64_t> sizes);

// Hands out the indexes of an order, each exactly once, to any number of threads.
class Dealer {
public:
  explicit Dealer(std::vector<std::size_t> order) : order_(std::move(order)) {}
  Dealer(const Dealer&) = delete;
  Dealer& operator=(const Dealer&) = delete;

  // The next index of the order, or nothing once all are taken.
  std::optional<std::size_t> next() noexcept {
    const std::size_t n = next_.fetch_add(1, std::memory_order_relaxed);
    if (n >= order_.size()) return std::nullopt;
    return order_[n];
  }

private:
  std::vector<std::size_t> order_;
  std::atomic<std::size_t> next_{0};
};

// Runs body(k) for k = 0..count-1, each on a thread of its own (at least one),
// and returns when all have ended. The first exception thrown by a body is
// rethrown here, after every thread has ended.
void run(std::size_t count, const std::function<void(std::size_t)>& body);

}  // namespace launcher_lib::update::pool
