// A mutex for coroutines: one holder at a time, waiters served in arrival
// order. The holder may keep it across co_awaits and hand the guard from one
// scope to another; the lock is free again when the guard goes. Thread-safe
// across the runtime's threads.
//
//   runtime::AsyncLock slot_lock;
//   {
//     auto guard = co_await slot_lock.lock();
//     co_await something_slow();            // still held
//   }                                       // released here
//
// A waiter cancelled (for instance by `timeout`) leaves the queue and never
// takes the lock; a lock granted to a task destroyed before it resumes is
// released. The lock must outlive its users, which includes the runtime's
// destruction when tasks may still wait on it.
#pragma once

#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "runtime/semaphore.hpp"

namespace launcher_lib::runtime {

class AsyncLock;

class LockGuard {
public:
  LockGuard() noexcept = default;
  LockGuard(LockGuard&&) noexcept = default;
  LockGuard& operator=(LockGuard&&) noexcept = default;

  bool owns_lock() const noexcept { return permit_.held(); }
  explicit operator bool() const noexcept { return owns_lock(); }
  // Releases before the end of the scope.
  void unlock() noexcept { permit_.release(); }

private:
  friend class AsyncLock;
  explicit LockGuard(Permit permit) noexcept : permit_(std::move(permit)) {}

  Permit permit_;
};

class AsyncLock {
public:
  AsyncLock() = default;
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  // Waits for the lock. Cancelling the wait throws operation_aborted in the
  // task, as every cancelled Asio operation does.
  boost::asio::awaitable<LockGuard> lock() { co_return LockGuard(co_await gate_.acquire()); }
  // The lock now, when it is free and nobody waits.
  std::optional<LockGuard> try_lock() {
    if (auto permit = gate_.try_acquire()) return LockGuard(std::move(*permit));
    return std::nullopt;
  }

  bool is_locked() const { return gate_.available() == 0; }
  std::size_t waiting() const { return gate_.waiting(); }

private:
  Semaphore gate_{1};
};

}  // namespace launcher_lib::runtime
