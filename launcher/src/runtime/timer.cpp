// See runtime.cpp: the strand wrapped as an executor trips a false
// -Wnull-dereference in g++ 12 at -O2.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "runtime/timer.hpp"

#include <boost/asio/strand.hpp>

namespace launcher_lib::runtime {

namespace asio = boost::asio;

asio::any_io_executor detail::new_strand(const asio::any_io_executor& executor) { return asio::make_strand(executor); }

asio::awaitable<void> sleep_for(Clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

Interval::Interval(asio::any_io_executor executor, Clock::duration period)
    : timer_(std::move(executor)), period_(period), next_(Clock::now() + period) {}

asio::awaitable<void> Interval::tick() {
  timer_.expires_at(next_);
  co_await timer_.async_wait(asio::use_awaitable);
  next_ += period_;
  // Ticks missed while the task was busy are skipped, not made up.
  if (const auto now = Clock::now(); next_ <= now) next_ = now + period_;
}

}  // namespace launcher_lib::runtime
