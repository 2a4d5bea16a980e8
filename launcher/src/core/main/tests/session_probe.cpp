// The launcher's start-up with one addition for the whole-program tests: after
// set-up, a session is put in each slot named by AVORANE_TEST_SESSION (the
// site's) and AVORANE_TEST_BETA_SESSION (the test server's), as a sign-in
// would, so that closing the window has something to sign out.
#include <cstdlib>
#include <string>

#include "core/main/run.hpp"
#include "core/startup/state.hpp"

namespace {

void fill(launcher_lib::SessionSlot& slot, const char* variable) {
  const char* token = std::getenv(variable);
  if (token == nullptr || *token == '\0') return;
  auto guard = slot.lock.try_lock();  // nothing else runs yet
  if (guard) slot.session = launcher_lib::OpenSession{launcher_lib::api::Secret(token), "probe", false};
}

}  // namespace

int main(int argc, char** argv) {
  launcher_lib::RunExtras extras;
  extras.after_setup = [](const launcher_lib::shell::AppHandle& app) {
    const auto state = app.state<launcher_lib::LauncherState>();
    fill(state->session, "AVORANE_TEST_SESSION");
    fill(state->beta_session, "AVORANE_TEST_BETA_SESSION");
  };
  return launcher_lib::run(argc, argv, std::move(extras));
}
