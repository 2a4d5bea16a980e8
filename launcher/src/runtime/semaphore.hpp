// A counting semaphore for coroutines. Waiters are served in arrival order;
// a permit is handed straight to the first waiter, so a newcomer never jumps
// the queue. Thread-safe: tasks on any of the runtime's threads may share it.
//
//   runtime::Semaphore slots(48);
//   auto permit = co_await slots.acquire();   // released when `permit` goes
//
// A waiter cancelled (for instance by `timeout`) leaves the queue without
// taking a permit; a permit granted to a task that never resumes (its
// runtime destroyed) is given back. A waiting task is held by the runtime
// like any pending operation, so destroying the runtime ends it cleanly; the
// semaphore must outlive its users, which includes the runtime's destruction
// when tasks may still wait on it (declare it before the runtime).
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace launcher_lib::runtime {

class Semaphore;

// One permit of a Semaphore, given back on destruction. An empty permit
// (default-made, moved from, released) holds nothing.
class Permit {
public:
  Permit() noexcept = default;
  Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
  Permit& operator=(Permit&& other) noexcept {
    if (this != &other) {
      release();
      owner_ = std::exchange(other.owner_, nullptr);
    }
    return *this;
  }
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() { release(); }

  bool held() const noexcept { return owner_ != nullptr; }
  explicit operator bool() const noexcept { return held(); }
  // Gives the permit back before the end of the scope.
  void release() noexcept;

private:
  friend class Semaphore;
  explicit Permit(Semaphore* owner) noexcept : owner_(owner) {}

  Semaphore* owner_ = nullptr;
};

class Semaphore {
public:
  explicit Semaphore(std::size_t permits);
  // Nobody may wait on it any more: its users end before it does.
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits for a permit. Cancelling the wait throws operation_aborted in the
  // task, as every cancelled Asio operation does.
  boost::asio::awaitable<Permit> acquire();
  // A permit now, when one is free and nobody waits.
  std::optional<Permit> try_acquire();

  std::size_t available() const;
  std::size_t waiting() const;

private:
  friend class Permit;
  struct Waiter;
  class Registration;
  void give_back() noexcept;

  mutable std::mutex mutex_;
  std::size_t available_;
  // Invariant: permits are available only when nobody waits.
  std::list<std::shared_ptr<Waiter>> queue_;
};

inline void Permit::release() noexcept {
  if (Semaphore* owner = std::exchange(owner_, nullptr)) owner->give_back();
}

}  // namespace launcher_lib::runtime
