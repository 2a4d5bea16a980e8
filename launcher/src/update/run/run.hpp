// One update run: the worker, driven together with a report every 250 ms,
// then one final record built from the worker's result.
//
//   Live live(is_beta());
//   auto run = run_with(report, live, [this, full](Live& l) { return work(l, full); });
//   WorkResult result = co_await std::move(run);
//
// `Updater::run(report, full)` is exactly that: it makes the run's `Live`
// (beta when the updater's `official` is set) and calls `run_with` with its
// worker `Updater::work`.
//
// The worker is not a task of its own: it is started on the run's own
// executor (the strand of the run's task), so it and the reporting loop
// never run at the same time, and the loop waits for whichever comes first of
// the worker's end and the next tick. The first tick is due at once; ticks
// that fall due while the loop is busy are all delivered, one after another;
// when the worker has ended and a tick is due in the same pass, which one is
// taken is chosen at random each pass.
//
// If the run itself is cancelled (for instance by `runtime::timeout`), the
// worker is cancelled too and waited for, so nothing it uses is released
// under it; the run then ends with operation_aborted, as any cancelled Asio
// operation. The worker gives its errors as values; an exception out of it
// (a fault) reaches the caller once the worker has ended, with no final
// record.
//
// Compiler note (g++ 12): make the run's task first and co_await it by
// name, as above, so that no worker object is a temporary of the co_await
// expression.
#pragma once

#include <chrono>
#include <concepts>
#include <functional>
#include <type_traits>
#include <utility>

#include "power/hold.hpp"
#include "runtime/runtime.hpp"
#include "update/live.hpp"
#include "update/progress.hpp"
#include "update/update_error.hpp"
#include "update/updater.hpp"

namespace launcher_lib::update {

// A run reports its live progress this often.
inline constexpr std::chrono::milliseconds kReportInterval{250};

// The worker of a run, given the run's live progress.
using Worker = std::function<runtime::Task<WorkResult>(Live&)>;

// The run's last record: `snapshot` changed by the worker's result.
//   error        phase "failed", speed 0, no time estimate, message = the
//                error's text; LauncherRequired also sets `launcher` to its
//                notice; counters, version and beta as in the snapshot
//   Updated      phase "ready", done = total, filesDone = filesTotal, speed
//                0, no time estimate, version = the version it carries
//   Relaunch     done = total, speed 0, no time estimate; phase unchanged
//   NotPublished the snapshot unchanged
Progress final_record(Progress snapshot, const WorkResult& result);

namespace detail {
runtime::Task<WorkResult> run_loop(Report& report, Live& live, Worker worker, std::chrono::nanoseconds interval,
                                   power::HoldState& holds);
}  // namespace detail

// One run: takes a power hold (from `holds`, the process-wide state unless a
// test gives its own) and logs it (WARN "bridage de Windows non levé : mise à
// jour plus lente fenêtre en arrière-plan" {error} for a failure other than
// Unsupported; DEBUG "bridage de Windows levé" {policy} when one is held),
// drives `worker(live)` with a report of `live.snapshot()` on every tick,
// then reports `final_record(live.snapshot(), result)` and gives the worker's
// result unchanged. `report` is called from the run's task only, one call at
// a time. `live`, `report` and whatever the worker refers to must outlive the
// run.
template <class F>
requires std::is_invocable_r_v<runtime::Task<WorkResult>, F&, Live&> runtime::Task<WorkResult> run_with(
    Report& report, Live& live, F worker, std::chrono::nanoseconds interval = kReportInterval,
    power::HoldState& holds = power::HoldState::process()) {
  // Not a coroutine: the worker becomes a `Worker` here, outside the
  // caller's co_await expression.
  return detail::run_loop(report, live, Worker(std::move(worker)), interval, holds);
}

}  // namespace launcher_lib::update
