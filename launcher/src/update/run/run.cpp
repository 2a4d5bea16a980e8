// See runtime.cpp: the strand wrapped as an executor trips a false
// -Wnull-dereference in g++ 12 at -O2.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "update/run/run.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <random>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "update/update_log.hpp"

namespace launcher_lib::update {

namespace asio = boost::asio;

Progress final_record(Progress snapshot, const WorkResult& result) {
  Progress p = std::move(snapshot);
  if (!result) {
    p.phase = Phase::Failed;
    p.speed = 0;
    p.etaSecs.reset();
    p.message = result.error().text();
    if (result.error().is<UpdateError::LauncherRequired>())
      p.launcher = result.error().as<UpdateError::LauncherRequired>().notice;
    return p;
  }
  switch (result->kind()) {
    case Outcome::Kind::Updated:
      p.phase = Phase::Ready;
      p.done = p.total;
      p.filesDone = p.filesTotal;
      p.speed = 0;
      p.etaSecs.reset();
      p.version = result->as<Outcome::Updated>().version;
      break;
    case Outcome::Kind::Relaunch:
      p.done = p.total;
      p.speed = 0;
      p.etaSecs.reset();
      break;
    case Outcome::Kind::NotPublished: break;
  }
  return p;
}

namespace {

using Clock = std::chrono::steady_clock;

void log_hold(const power::Hold& hold) {
  if (hold.status()) {
    logger()->debug("bridage de Windows levé policy={}", *hold.status());
  } else if (hold.error() && hold.error()->kind != power::HoldErrorKind::Unsupported) {
    logger()->warn("bridage de Windows non levé : mise à jour plus lente fenêtre en arrière-plan error={}", hold.error()->text());
  }
}

// What the worker leaves for the loop. Touched on the run's strand only.
struct WorkerSlot {
  std::optional<WorkResult> result;
  std::exception_ptr failure;
  bool done = false;
  asio::steady_timer* wake = nullptr;  // the loop's timer, while the loop is there
};

runtime::Task<void> drive(std::shared_ptr<WorkerSlot> slot, Worker worker, Live& live) {
  slot->result.emplace(co_await worker(live));
}

// When the worker has ended and a tick is due in the same pass, either may come
// first, as with a wait on two events that are both ready: a fair coin decides.
// Neither order is then something a caller can come to rely on, and a backlog
// of late ticks cannot hold back the end of the run (each such pass ends it
// with even odds), nor can the end swallow every due tick.
bool coin() {
  thread_local std::mt19937 random{std::random_device{}()};
  return (random() & 1u) != 0;
}

}  // namespace

runtime::Task<WorkResult> detail::run_loop(Report& report, Live& live, Worker worker, std::chrono::nanoseconds interval,
                                           power::HoldState& holds) {
  // Kept until the run ends, whatever way it ends.
  const power::Hold hold = power::hold(holds);
  log_hold(hold);

  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  auto slot = std::make_shared<WorkerSlot>();
  slot->wake = &timer;
  struct Unhook {
    WorkerSlot& slot;
    ~Unhook() { slot.wake = nullptr; }
  } unhook{*slot};

  // The worker runs on this same executor: it and this loop take turns.
  asio::cancellation_signal stop_worker;
  auto finished = [slot](std::exception_ptr failure) {
    slot->failure = std::move(failure);
    slot->done = true;
    if (slot->wake != nullptr) slot->wake->cancel();
  };
  asio::co_spawn(executor, drive(slot, std::move(worker), live),
                 asio::bind_cancellation_slot(stop_worker.slot(), std::move(finished)));

  std::exception_ptr interrupted;
  Clock::time_point next_tick = Clock::now();  // the first tick is due at once
  // The first look comes as soon as the worker has run up to its first wait
  // (it was queued on this strand first), not through the timer: the first
  // report then shows the run as it begins, however fast the worker's next
  // steps are.
  // (A cancellation meanwhile is seen at the next wait, which stops the
  // worker; it must not unwind from here, leaving the worker running.)
  const bool throwing = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  co_await asio::post(asio::bind_executor(executor, asio::use_awaitable));
  co_await asio::this_coro::throw_if_cancelled(throwing);
  bool first = true;
  for (;;) {
    if (!first && !slot->done) {
      // Through the timer even for a tick already due, so the worker gets
      // its turn between two reports. The worker's end cancels the wait.
      timer.expires_at(next_tick);
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (!slot->done && ec == asio::error::operation_aborted) {
        const auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) {
          interrupted = std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted));
          break;
        }
        continue;
      }
    }
    first = false;
    const bool tick_due = Clock::now() >= next_tick;
    if (slot->done && (!tick_due || coin())) break;
    if (tick_due) {
      report.report(live.snapshot());
      next_tick += interval;  // late ticks are not skipped: they follow at once
    }
  }

  if (interrupted) {
    // Cancelled from outside: the worker goes too, and is waited for, since
    // it refers to `live` and to what its caller owns.
    stop_worker.emit(asio::cancellation_type::all);
    co_await asio::this_coro::throw_if_cancelled(false);
    while (!slot->done) {
      timer.expires_at(Clock::time_point::max());
      boost::system::error_code ignored;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    std::rethrow_exception(interrupted);
  }
  if (slot->failure) std::rethrow_exception(slot->failure);

  WorkResult result = std::move(*slot->result);
  report.report(final_record(live.snapshot(), result));
  co_return result;
}

}  // namespace launcher_lib::update
