/*
 * Puts a task to sleep until `wake` is called, by waiting on a timer set to the end of time and
 * cancelling it. `woken_` and `timer_` are shared under `mutex_`, so a wake that comes before the
 * park is remembered.
 */
#include "runtime/park.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace launcher_lib::runtime::detail {

namespace asio = boost::asio;

void Parking::wake(const std::shared_ptr<Parking>& parking) {
  {
    std::lock_guard hold(parking->mutex_);
    parking->woken_ = true;
  }
  // The shared pointer held by the handler keeps the parking alive until the cancel has run.
  asio::post(parking->executor_, [parking] {
    std::lock_guard hold(parking->mutex_);
    if (parking->timer_ != nullptr) parking->timer_->cancel();
  });
}

bool Parking::woken() const {
  std::lock_guard hold(mutex_);
  return woken_;
}

asio::awaitable<bool> Parking::park(std::shared_ptr<Parking> parking) {
  asio::steady_timer timer(parking->executor_, asio::steady_timer::time_point::max());
  {
    std::lock_guard hold(parking->mutex_);
    if (parking->woken_) co_return true;
    parking->timer_ = &timer;
  }
  // However the wait ends (woken, cancelled, or the frame destroyed), the
  // waker must no longer reach the timer.
  struct Unpark {
    Parking& parking;
    ~Unpark() {
      std::lock_guard hold(parking.mutex_);
      parking.timer_ = nullptr;
    }
  } unpark{*parking};
  boost::system::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  std::lock_guard hold(parking->mutex_);
  // A wake and a cancelled task both end the wait with the ignored error; only the flag tells them
  // apart.
  co_return parking->woken_;
}

}  // namespace launcher_lib::runtime::detail
