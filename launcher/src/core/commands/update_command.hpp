// The `update` command: starts an update run of the official copy and carries
// it to its end (the outcome in the update status, the hand-over to a newer
// launcher).
#pragma once

#include <memory>

#include "core/startup/state.hpp"
#include "error/launcher_error.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "update/updater.hpp"

namespace launcher_lib {

// The start of the command, on the calling thread: answers null (a run was
// started, or one already runs), or the transport's set-up error.
error::Result<void> start_update(const shell::AppHandle& app, const std::shared_ptr<LauncherState>& state, bool full);

// The task of one `update` call. (Named `update_task`: `launcher_lib::update`
// is the update engine's namespace.)
runtime::Task<void> update_task(shell::AppHandle app, update::Updater updater, bool full);

}  // namespace launcher_lib
