// The launcher's self-update: whether a newer launcher is published, whether
// a published launcher is the running one, and the hand-over from the old
// launcher to the new one.
//
//   std::optional<LauncherNotice> notice = updater.launcher_notice(latest, minimum, download);
//   bool same = co_await is_running(bundle.exe, published_blob);
//
//   // Outcome::Relaunch, on the blocking pool:
//   auto handed_over = relaunch::swap_and_start_blocking(bundle);
//   if (handed_over) ...   // the new launcher runs and has signalled: quit
//
// The hand-over, across the two processes, around one application folder
// Name.app:
//   old launcher   Name.app -> Name.app.ancien, Name.app.nouveau -> Name.app,
//                  start Name.app's program with "--apres-maj", wait for the
//                  start signal Name.app.demarre (30 s at most)
//   new launcher   its first `overview` writes the signal, then a thread of
//                  its own deletes Name.app.ancien and then the signal
//   old launcher   signal seen: success, it quits. No signal (the new one
//                  exited, or the time ran out): the new application is
//                  removed and Name.app.ancien is put back as Name.app.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "common/io_error.hpp"
#include "distribution/blob.hpp"
#include "runtime/runtime.hpp"
#include "update/self_update/relaunch.hpp"

namespace launcher_lib::update {

// True when the program at `program` is the published file: same size and
// same digest text. Hashes on the blocking pool; a file that cannot be hashed
// (or a blocking job that fails) gives false without a log. A match is logged
// at WARN "le lanceur publié est celui-ci : remplacement ignoré".
runtime::Task<bool> is_running(std::filesystem::path program, distribution::Blob published);

}  // namespace launcher_lib::update

namespace launcher_lib::update::relaunch {

// The one argument the new launcher is started with.
inline constexpr std::string_view kAfterUpdateFlag = "--apres-maj";
// How long the old launcher waits for the new one's start signal...
inline constexpr std::chrono::milliseconds kHandOverDeadline{30'000};
// ...and how often it looks.
inline constexpr std::chrono::milliseconds kHandOverPoll{100};

struct HandOverOptions {
  std::chrono::milliseconds deadline = kHandOverDeadline;
  std::chrono::milliseconds poll = kHandOverPoll;
  // Also watch the parent folder for the signal's creation (inotify), so a
  // signal written and removed between two looks is still seen. Tests turn
  // it off to exercise the other checks alone; the launcher keeps it on.
  bool watch_folder = true;
};

// How far a hand-over got; what a failure has to undo follows from it.
enum class HandOverStage : std::uint8_t {
  Untouched,   // nothing changed on disk
  OldAside,    // Name.app renamed to Name.app.ancien
  NewInPlace,  // Name.app.nouveau renamed to Name.app
  Started,     // the new launcher runs; waiting for its signal
  Signalled,   // the new launcher has started: done
};

// Swaps the application folders, starts the new launcher with
// "--apres-maj" (standard streams, environment and working folder inherited,
// other descriptors closed) and waits for its start signal. Blocks for up to
// `options.deadline`: run it on the blocking pool. Gives nothing once the
// new launcher has signalled (it keeps running; the caller quits), else the
// error that stopped the hand-over, after the old application was put back
// where the swap had begun. Errors of the new launcher itself have the kind
// Other: "le nouveau lanceur s'est arrêté (code N)" (or "(signal N)") and
// "le nouveau lanceur n'a pas démarré".
std::expected<void, common::IoError> swap_and_start_blocking(SelfUpdate update, HandOverOptions options = {});

}  // namespace launcher_lib::update::relaunch
