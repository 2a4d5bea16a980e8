#include "update/pool.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <numeric>
#include <thread>

namespace launcher_lib::update::pool {

std::vector<std::size_t> biggest_first(std::span<const std::uint64_t> sizes) {
  std::vector<std::size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  return order;
}

void run(std::size_t count, const std::function<void(std::size_t)>& body) {
  std::mutex failure_lock;
  std::exception_ptr failure;
  {
    std::vector<std::jthread> threads;
    threads.reserve(std::max<std::size_t>(count, 1));
    // Should starting a thread fail, the threads already started still take
    // every job and are joined when `threads` goes.
    for (std::size_t k = 0; k < std::max<std::size_t>(count, 1); ++k) {
      threads.emplace_back([&, k] {
        try {
          body(k);
        } catch (...) {
          const std::lock_guard hold(failure_lock);
          if (!failure) failure = std::current_exception();
        }
      });
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace launcher_lib::update::pool
