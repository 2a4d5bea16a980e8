// The asynchronous runtime: a multi-threaded scheduler for coroutine tasks, a
// separate pool of threads for blocking work (files, hashing), and one network
// thread on which the HTTPS transports do their socket work.
//
// Tasks are Boost.Asio C++20 coroutines (`Task<T>` = `boost::asio::awaitable<T>`).
// Every task started through the runtime runs on a strand of its own: the
// coroutines of one task (including the branches of a `timeout`) never run
// at the same time, while different tasks run in parallel on the scheduler's
// threads. I/O objects (sockets, timers) are made on `executor()`; their
// completions come back on the awaiting task's strand.
//
// A task is cancelled the Asio way: its pending operation completes with
// `operation_aborted`, which unwinds the coroutine as a
// `boost::system::system_error`. `timeout` catches it.
//
// Locks, semaphores and anything else a pending task refers to must outlive
// the runtime's destruction, which destroys the tasks still pending.
//
// Compiler note (g++ 12): inside a coroutine, a lambda expression with
// by-value captures that have destructors, or a braced temporary `T{...}`,
// written within a co_await expression is destroyed twice. That includes the
// initiation lambda handed to async_initiate in `co_await async_initiate(...)`.
// Bind it to a named variable first, then co_await with std::move(name).
// Lambdas capturing only by reference or trivial values are not affected.
#pragma once

#include <cstddef>
#include <exception>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

namespace launcher_lib::runtime {

template <class T = void>
using Task = boost::asio::awaitable<T>;

// Threads of the blocking pool unless the options say otherwise.
inline constexpr std::size_t kDefaultBlockingThreads = 16;
// The scheduler never runs on fewer threads than this.
inline constexpr std::size_t kMinWorkerThreads = 2;

// Threads of the scheduler unless the options say otherwise. Its tasks mostly
// wait on the network and hand file work and hashing to the blocking pool, so
// more threads only add hand-offs between them: 5,000 objects over HTTP/2
// took 1.6 times curl's time on 15 threads, 1.2 times on 2.
inline constexpr std::size_t kDefaultWorkerThreads = 2;

// kDefaultWorkerThreads, but never more than the hardware runs at once (and
// never fewer than kMinWorkerThreads).
std::size_t default_worker_threads() noexcept;

// glibc's allocator gives a thread that finds the arenas in use a new arena
// of its own, up to eight per core: with the blocking pool's threads each
// keeping the write and read buffers they freed in their own arena, the
// resident memory of an update grew with the thread count. Its thresholds
// also move by themselves: once a large block given back to the system is
// freed, blocks up to that size (32 MiB at most) come from the arenas, where
// their freed pages stay resident between live blocks. The program caps the
// arenas and fixes the thresholds once, at its start and before any thread
// exists: blocks of kMallocMmapThreshold or more (such as what curl holds
// for a paused download, several MiB) are mapped on their own and given back
// when freed, and an arena's free top beyond kMallocTrimThreshold is given
// back (at 1 MiB, blocks mapped afresh and their page faults made the
// downloads slower). (A setting of the environment would hold
// only where whoever starts the launcher sets it; each of MALLOC_ARENA_MAX,
// MALLOC_MMAP_THRESHOLD_ and MALLOC_TRIM_THRESHOLD_ that is set is left to
// hold.)
inline constexpr int kMallocArenas = 2;
inline constexpr int kMallocMmapThreshold = 4 * 1024 * 1024;
inline constexpr int kMallocTrimThreshold = 8 * 1024 * 1024;
void bound_malloc() noexcept;

struct RuntimeOptions {
  std::size_t worker_threads = default_worker_threads();
  std::size_t blocking_threads = kDefaultBlockingThreads;
};

class Runtime {
public:
  // The scheduler's executor: make I/O objects on it, or strands from it.
  using Executor = boost::asio::io_context::executor_type;
  // The executor of one task.
  using TaskExecutor = boost::asio::strand<Executor>;

  // Starts the threads at once. Counts below 1 are raised: the scheduler to
  // kMinWorkerThreads, the blocking pool to 1.
  explicit Runtime(RuntimeOptions options = {});
  // Stops and joins every thread, then destroys the tasks still pending.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() noexcept { return scheduler_.get_executor(); }
  // A fresh strand for one task.
  TaskExecutor new_task_executor() { return boost::asio::make_strand(scheduler_); }
  // The same, already wrapped as a coroutine's executor. Spawning goes
  // through this one so the wrapping is compiled once, in runtime.cpp.
  boost::asio::any_io_executor new_task_any_executor();
  // The network thread (one thread, so its work never moves between cores
  // and never waits behind tasks); found from any of the runtime's executors
  // with `detail::network_executor_of`.
  Executor network_executor() noexcept { return network_.get_executor(); }

  // Starts a task on a strand of its own; the future gives its value or
  // rethrows its exception. The future is broken when the runtime is
  // destroyed before the task ends.
  template <class T>
  std::future<T> spawn(Task<T> task) {
    return boost::asio::co_spawn(new_task_any_executor(), std::move(task), boost::asio::use_future);
  }
  // The same for a callable returning a Task: the callable (and whatever it
  // captured) lives as long as the task. Use this for lambdas with captures:
  // `spawn([&] () -> Task<int> {...}())` would leave the coroutine with the
  // captures of a lambda already destroyed.
  template <class F>
  requires std::is_invocable_v<F&>
  auto spawn(F&& make_task) {
    return boost::asio::co_spawn(new_task_any_executor(), std::forward<F>(make_task), boost::asio::use_future);
  }
  // Starts a task with any Asio completion token (a callback taking
  // `std::exception_ptr` and the value, `use_awaitable`, `deferred`...).
  template <class T, class Token>
  decltype(auto) spawn(Task<T> task, Token&& token) {
    return boost::asio::co_spawn(new_task_any_executor(), std::move(task), std::forward<Token>(token));
  }

  // Starts a task nobody waits for. An exception that ends it is logged.
  void detach(Task<void> task);
  // The same for a callable returning a Task<void>, kept alive with its task.
  template <class F>
  requires std::is_invocable_r_v<Task<void>, F&> void detach(F&& make_task) {
    boost::asio::co_spawn(new_task_any_executor(), std::forward<F>(make_task), log_failure);
  }

  // Runs a task and waits for it from a thread outside the runtime (start-up,
  // tests); rethrows the task's exception. Throws std::logic_error when called
  // from one of the runtime's own threads or after stop(), where it could
  // only deadlock.
  template <class T>
  T block_on(Task<T> task) {
    refuse_inside("block_on");
    return spawn(std::move(task)).get();
  }
  template <class F>
  requires std::is_invocable_v<F&>
  auto block_on(F&& make_task) {
    refuse_inside("block_on");
    return spawn(std::forward<F>(make_task)).get();
  }

  // Stops the scheduler, the blocking pool and the network thread: pending tasks are no longer
  // resumed and queued blocking calls are dropped; blocking calls already
  // running finish. From outside the runtime it also joins every thread; from
  // inside it only asks, and the destructor joins. Calling it again is harmless.
  void stop() noexcept;
  bool stopped() const noexcept { return scheduler_.stopped(); }

  // Whether the calling thread is one of the scheduler's, of the pool's, or
  // the network thread.
  bool on_worker_thread() noexcept;
  bool on_blocking_thread() noexcept;
  bool on_network_thread() noexcept;
  std::size_t worker_threads() const noexcept { return worker_count_; }
  std::size_t blocking_threads() const noexcept { return blocking_count_; }

private:
  static void log_failure(std::exception_ptr failure) noexcept;
  void refuse_inside(const char* what);
  void join_all() noexcept;

  // An io_context whose pending work can be dropped before any of the
  // contexts is destroyed.
  class Context : public boost::asio::io_context {
  public:
    using boost::asio::io_context::io_context;
    void drop_pending() { shutdown(); }
  };

  std::size_t worker_count_;
  std::size_t blocking_count_;
  // The three refer to each other (tasks hold transports living on the
  // network context, whose pending operations hold the tasks' handlers): the
  // destructor drops the pending work of all three before destroying any.
  // The scheduler is declared first, destroyed last.
  Context scheduler_;
  Context pool_;
  Context network_;
  boost::asio::executor_work_guard<Executor> scheduler_work_;
  boost::asio::executor_work_guard<Executor> pool_work_;
  boost::asio::executor_work_guard<Executor> network_work_;
  std::mutex join_mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace launcher_lib::runtime
