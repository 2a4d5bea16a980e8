// Wrapping a strand as a coroutine's executor makes g++ 12 see a null
// dereference inside Asio's strand comparison at -O2, a false alarm. It is
// compiled here only (and in timer.cpp), never in the headers.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "runtime/runtime.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <malloc.h>
#include <pthread.h>

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>

#include "log/log.hpp"
#include "runtime/blocking.hpp"
#include "runtime/log.hpp"

namespace launcher_lib::runtime {

namespace asio = boost::asio;

namespace {

// Tells the coroutines of a scheduler where its blocking pool and its
// network thread are.
class SiblingsService : public asio::execution_context::service {
public:
  using key_type = SiblingsService;
  static inline asio::execution_context::id id;

  explicit SiblingsService(asio::execution_context& owner) : asio::execution_context::service(owner) {}

  void set(asio::io_context::executor_type pool, asio::io_context::executor_type network) {
    pool_ = std::move(pool);
    network_ = std::move(network);
  }
  std::optional<asio::io_context::executor_type> pool() const noexcept { return pool_; }
  std::optional<asio::io_context::executor_type> network() const noexcept { return network_; }

private:
  void shutdown() override {}

  std::optional<asio::io_context::executor_type> pool_;
  std::optional<asio::io_context::executor_type> network_;
};

SiblingsService* siblings_of(const asio::any_io_executor& executor) {
  if (!executor) return nullptr;
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  if (!asio::has_service<SiblingsService>(context)) return nullptr;
  return &asio::use_service<SiblingsService>(context);
}

void name_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

// Runs a context until it is stopped. A handler that throws is logged and
// the thread goes on serving the others.
void serve(asio::io_context& context) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (const std::exception& e) {
      detail::logger()->error("tâche interrompue par une exception error={}", e.what());
    } catch (...) { detail::logger()->error("tâche interrompue par une exception error={}", "inconnue"); }
  }
}

}  // namespace

namespace detail {

std::shared_ptr<spdlog::logger> logger() { return log::named("runtime"); }

std::optional<asio::io_context::executor_type> blocking_executor_of(const asio::any_io_executor& executor) {
  SiblingsService* siblings = siblings_of(executor);
  return siblings ? siblings->pool() : std::nullopt;
}

std::optional<asio::io_context::executor_type> network_executor_of(const asio::any_io_executor& executor) {
  SiblingsService* siblings = siblings_of(executor);
  return siblings ? siblings->network() : std::nullopt;
}

std::string failure_text(std::exception_ptr failure) {
  std::string text = "la tâche bloquante a échoué : ";
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& e) { text += e.what(); } catch (...) {
    text += "exception inconnue";
  }
  return text;
}

}  // namespace detail

void bound_malloc() noexcept {
  // What the environment sets is glibc's own setting, and it holds. These are
  // only bounds on memory; should glibc refuse one, the program runs as before.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) (void)::mallopt(M_ARENA_MAX, kMallocArenas);
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) (void)::mallopt(M_MMAP_THRESHOLD, kMallocMmapThreshold);
  if (std::getenv("MALLOC_TRIM_THRESHOLD_") == nullptr) (void)::mallopt(M_TRIM_THRESHOLD, kMallocTrimThreshold);
}

std::size_t default_worker_threads() noexcept {
  const std::size_t hardware = std::thread::hardware_concurrency();
  return std::max(kMinWorkerThreads, std::min(kDefaultWorkerThreads, hardware == 0 ? kDefaultWorkerThreads : hardware));
}

Runtime::Runtime(RuntimeOptions options)
    : worker_count_(std::max(options.worker_threads, kMinWorkerThreads)),
      blocking_count_(std::max<std::size_t>(options.blocking_threads, 1)),
      scheduler_(static_cast<int>(worker_count_)),
      pool_(static_cast<int>(blocking_count_)),
      network_(1),
      scheduler_work_(scheduler_.get_executor()),
      pool_work_(pool_.get_executor()),
      network_work_(network_.get_executor()) {
  asio::use_service<SiblingsService>(scheduler_).set(pool_.get_executor(), network_.get_executor());
  asio::use_service<SiblingsService>(network_).set(pool_.get_executor(), network_.get_executor());
  threads_.reserve(worker_count_ + blocking_count_ + 1);
  for (std::size_t i = 0; i < worker_count_; ++i) {
    threads_.emplace_back([this, i] {
      name_thread("avorane-rt-" + std::to_string(i));
      serve(scheduler_);
    });
  }
  for (std::size_t i = 0; i < blocking_count_; ++i) {
    threads_.emplace_back([this, i] {
      name_thread("avorane-bloc-" + std::to_string(i));
      serve(pool_);
    });
  }
  threads_.emplace_back([this] {
    name_thread("avorane-net");
    serve(network_);
  });
}

Runtime::~Runtime() {
  stop();
  join_all();
  // Every pending operation of the three contexts is dropped while all three
  // still exist, so that dropping one (a task holding a transport, a transfer
  // holding a task's handler) never reaches a context already destroyed.
  // Dropping a task can queue work on another context (a response posts its
  // release to the network thread): a second round drops that.
  for (int round = 0; round < 2; ++round) {
    network_.drop_pending();
    pool_.drop_pending();
    scheduler_.drop_pending();
  }
}

void Runtime::stop() noexcept {
  scheduler_.stop();
  pool_.stop();
  network_.stop();
  if (!on_worker_thread() && !on_blocking_thread() && !on_network_thread()) join_all();
}

void Runtime::join_all() noexcept {
  std::lock_guard hold(join_mutex_);
  for (std::thread& thread : threads_) {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }
  // Only a runtime destroyed from one of its own threads leaves one joinable
  // here, and clearing then terminates: that is a fault of the caller.
  if (!on_worker_thread() && !on_blocking_thread() && !on_network_thread()) threads_.clear();
}

bool Runtime::on_worker_thread() noexcept { return scheduler_.get_executor().running_in_this_thread(); }

bool Runtime::on_blocking_thread() noexcept { return pool_.get_executor().running_in_this_thread(); }

bool Runtime::on_network_thread() noexcept { return network_.get_executor().running_in_this_thread(); }

void Runtime::refuse_inside(const char* what) {
  if (on_worker_thread() || on_blocking_thread() || on_network_thread()) {
    throw std::logic_error(std::string(what) + " appelé depuis un fil du runtime");
  }
  if (stopped()) throw std::logic_error(std::string(what) + " appelé sur un runtime arrêté");
}

asio::any_io_executor Runtime::new_task_any_executor() { return new_task_executor(); }

void Runtime::detach(Task<void> task) { asio::co_spawn(new_task_any_executor(), std::move(task), log_failure); }

void Runtime::log_failure(std::exception_ptr failure) noexcept {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    detail::logger()->error("tâche interrompue par une exception error={}", e.what());
  } catch (...) { detail::logger()->error("tâche interrompue par une exception error={}", "inconnue"); }
}

}  // namespace launcher_lib::runtime
