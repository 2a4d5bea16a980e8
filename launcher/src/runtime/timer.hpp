// Timers for tasks: sleeping, a regular ticker and a time limit on an
// operation. All run on the current task's executor.
//
//   co_await runtime::sleep_for(10ms);
//
//   runtime::Interval ticker(co_await boost::asio::this_coro::executor, 250ms);
//   for (;;) { co_await ticker.tick(); report(); }
//
//   std::optional<Reply> reply = co_await runtime::timeout(20s, send(request));
//   if (!reply) ...   // the time ran out; send() was cancelled and has ended
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace launcher_lib::runtime {

using Clock = std::chrono::steady_clock;

// Waits for the duration. Cancelling throws operation_aborted in the task.
boost::asio::awaitable<void> sleep_for(Clock::duration duration);

// Ticks every `period`, the first tick one period after construction. A tick
// missed because the task was busy is not made up: the next one is due one
// period after the late tick, so a slow loop never bursts.
class Interval {
public:
  Interval(boost::asio::any_io_executor executor, Clock::duration period);

  // Waits for the next tick. Cancelling throws operation_aborted in the task.
  boost::asio::awaitable<void> tick();
  Clock::duration period() const noexcept { return period_; }

private:
  boost::asio::steady_timer timer_;
  Clock::duration period_;
  Clock::time_point next_;
};

namespace detail {

// A strand over the executor, for the two branches of a race.
boost::asio::any_io_executor new_strand(const boost::asio::any_io_executor& executor);

template <class T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> operation) {
  co_return std::optional<T>(co_await std::move(operation));
}

inline boost::asio::awaitable<bool> as_flag(boost::asio::awaitable<void> operation) {
  co_await std::move(operation);
  co_return true;
}

// Races the operation against a timer on a strand of their own, so the two
// branches never run at the same time whatever executor the caller is on.
// The loser is cancelled and waited for before this returns. An exception of
// the operation (other than its cancellation) reaches the caller.
template <class T>
boost::asio::awaitable<std::optional<T>> race_timer(Clock::duration limit, boost::asio::awaitable<std::optional<T>> operation) {
  namespace asio = boost::asio;
  auto strand = new_strand(co_await asio::this_coro::executor);
  asio::steady_timer timer(strand, limit);
  auto [order, failure, value, timer_error] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(strand, std::move(operation), asio::deferred),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  // A value that was produced is never dropped, even if the timer also fired.
  if (!failure) co_return std::move(value);
  // The time ran out: the operation ended by its cancellation.
  if (order[0] == 1 && !timer_error) co_return std::nullopt;
  // The operation failed by itself, or the caller's task is being cancelled.
  std::rethrow_exception(failure);
}

}  // namespace detail

// Runs the operation under a time limit: its value, or nullopt when the time
// ran out first, in which case the operation has been cancelled and has
// ended. Cancellation reaches whatever the operation awaits at that moment
// (a timer, a lock or semaphore wait, a blocking call, a socket).
template <class T>
boost::asio::awaitable<std::optional<T>> timeout(Clock::duration limit, boost::asio::awaitable<T> operation) {
  co_return co_await detail::race_timer<T>(limit, detail::as_optional(std::move(operation)));
}

// For an operation without a value: true when it ended in time.
inline boost::asio::awaitable<bool> timeout(Clock::duration limit, boost::asio::awaitable<void> operation) {
  auto done = co_await detail::race_timer<bool>(limit, detail::as_optional(detail::as_flag(std::move(operation))));
  co_return done.has_value();
}

}  // namespace launcher_lib::runtime
