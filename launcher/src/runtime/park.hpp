// Parking a task until another thread wakes it: the shared piece under the
// semaphore and the blocking calls.
//
// The parked task waits on a timer of its own executor, so a parked task is
// held by Asio's timer service like any other pending operation: cancelling
// it cancels the wait, and destroying the runtime destroys it. A wake may come
// from any thread; it is posted to the task's executor and cancels the timer
// there.
#pragma once

#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace launcher_lib::runtime::detail {

class Parking {
public:
  explicit Parking(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
  virtual ~Parking() = default;
  Parking(const Parking&) = delete;
  Parking& operator=(const Parking&) = delete;

  // From any thread, once. Anything the parked task must see is written
  // before this call.
  static void wake(const std::shared_ptr<Parking>& parking);
  bool woken() const;

  // In the task: true once woken (at once if it already was), false when the
  // wait was cancelled first. Throws operation_aborted when the task is
  // already cancelled as it parks, as every Asio operation does.
  static boost::asio::awaitable<bool> park(std::shared_ptr<Parking> parking);

protected:
  mutable std::mutex mutex_;

private:
  boost::asio::any_io_executor executor_;
  boost::asio::steady_timer* timer_ = nullptr;  // set while the task is parked
  bool woken_ = false;
};

}  // namespace launcher_lib::runtime::detail
