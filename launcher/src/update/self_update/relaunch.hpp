// Where a launcher lives: its application folder and its program.
//
// The running launcher's record is kept by the application state, copied into
// the main copy's updater (`Updater::bundle`) and handed back by a run that
// prepared a newer launcher (`Outcome::Relaunch`). Only launchers started from
// inside an application folder have one: outside it there is no self-update.
#pragma once

#include <filesystem>

namespace launcher_lib::update::relaunch {

struct SelfUpdate {
  // The application folder (.../Name.app).
  std::filesystem::path app;
  // The launcher's program, inside `app` (.../Name.app/Contents/MacOS/prog).
  // It stays valid across a hand-over: afterwards it names the new program.
  std::filesystem::path exe;

  bool operator==(const SelfUpdate&) const = default;
};

}  // namespace launcher_lib::update::relaunch
