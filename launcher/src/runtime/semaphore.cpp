#include "runtime/semaphore.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/park.hpp"

namespace launcher_lib::runtime {

namespace asio = boost::asio;

// A task in the queue. `queued` and `granted` are guarded by the semaphore's
// mutex: a waiter is queued, then either granted a permit by a release or
// taken out by its own end (cancelled, or its task destroyed).
struct Semaphore::Waiter : detail::Parking {
  using Parking::Parking;
  bool queued = false;
  bool granted = false;
  std::list<std::shared_ptr<Waiter>>::iterator position;
};

// Leaves the queue when the wait ends: a granted permit is either taken by the
// task or, when the task goes away without it, given back.
class Semaphore::Registration {
public:
  Registration(Semaphore& semaphore, std::shared_ptr<Waiter> waiter) : semaphore_(semaphore), waiter_(std::move(waiter)) {}
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  ~Registration() {
    if (leave()) semaphore_.give_back();
  }

  // Whether the permit came, leaving the queue when it did not. Once only.
  bool leave() {
    if (done_) return false;
    done_ = true;
    std::lock_guard hold(semaphore_.mutex_);
    if (waiter_->queued) {
      semaphore_.queue_.erase(waiter_->position);
      waiter_->queued = false;
    }
    return waiter_->granted;
  }

private:
  Semaphore& semaphore_;
  std::shared_ptr<Waiter> waiter_;
  bool done_ = false;
};

Semaphore::Semaphore(std::size_t permits) : available_(permits) {}

Semaphore::~Semaphore() = default;

asio::awaitable<Permit> Semaphore::acquire() {
  if (auto permit = try_acquire()) co_return std::move(*permit);
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  {
    std::lock_guard hold(mutex_);
    // A permit may have come back since the quick try.
    if (available_ > 0 && queue_.empty()) {
      --available_;
      co_return Permit(this);
    }
    waiter->position = queue_.insert(queue_.end(), waiter);
    waiter->queued = true;
  }
  Registration registration(*this, waiter);
  co_await detail::Parking::park(waiter);
  // Woken or cancelled, the permit is ours if it was granted, even when a
  // cancellation came at the same time: it then goes back with the Permit.
  if (registration.leave()) co_return Permit(this);
  throw boost::system::system_error(asio::error::operation_aborted);
}

std::optional<Permit> Semaphore::try_acquire() {
  std::lock_guard hold(mutex_);
  if (available_ == 0 || !queue_.empty()) return std::nullopt;
  --available_;
  return Permit(this);
}

std::size_t Semaphore::available() const {
  std::lock_guard hold(mutex_);
  return available_;
}

std::size_t Semaphore::waiting() const {
  std::lock_guard hold(mutex_);
  return queue_.size();
}

void Semaphore::give_back() noexcept {
  std::shared_ptr<Waiter> first;
  {
    std::lock_guard hold(mutex_);
    if (queue_.empty()) {
      ++available_;
      return;
    }
    // The permit goes straight to the first waiter, so nobody jumps the queue.
    first = std::move(queue_.front());
    queue_.pop_front();
    first->queued = false;
    first->granted = true;
  }
  detail::Parking::wake(first);
}

}  // namespace launcher_lib::runtime
