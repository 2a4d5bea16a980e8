/*
 * Checks that a progress report updates the launcher's stored record and sends the same JSON as a
 * "maj" event, and that a beta run borrows that one record and gives it back. The tests read the
 * record through last_progress() and the events through the fixture's backend.
 */
#include "core/commands/progress_report.hpp"

#include <gtest/gtest.h>

#include "core/tests/fixture.hpp"

namespace launcher_lib {
namespace {

class ProgressReportTest : public ::testing::Test, protected test::CoreFixture {
protected:
  ProgressReportTest() : state(make_state(temp / "Avorane")) {}
  std::shared_ptr<LauncherState> state;
};

// Callers vary the beta flag alone, so two separate calls with the same flag compare equal and can
// serve as both input and expected value.
update::Progress downloading(bool beta) {
  update::Progress p = update::Progress::initial(beta);
  p.phase = update::Phase::Downloading;
  p.done = 10;
  p.total = 100;
  p.version = "1.2.3";
  return p;
}

TEST_F(ProgressReportTest, ReportStoresThenEmits) {
  std::vector<std::string> native;
  app.listen("maj", [&](std::string_view payload) { native.emplace_back(payload); });
  UpdateReport report(app);
  const update::Progress p = downloading(false);
  report.report(p);
  EXPECT_EQ(state->last_progress(), p);
  EXPECT_EQ(backend->payloads("maj"), std::vector<std::string>{update::to_json(p)});
  EXPECT_EQ(native, std::vector<std::string>{update::to_json(p)});
}

TEST_F(ProgressReportTest, AFailedEmitIsLoggedAndTheRecordStillStored) {
  test::LogCapture log(kLogTarget);
  backend->fail_emits("aucune fenêtre");
  UpdateReport report(app);
  // report() returns normally although the emit fails: the missed event costs one warning line and
  // the record is kept.
  report.report(downloading(false));
  EXPECT_EQ(state->last_progress(), downloading(false));
  EXPECT_EQ(log.count("warning progression non transmise à la fenêtre error=aucune fenêtre"), 1u);
}

TEST_F(ProgressReportTest, ABetaRunNeedsAnIdleReadyMainCopy) {
  EXPECT_FALSE(BetaRun::begin(app, *state));  // phase "checking"
  // The phase is made valid before the flag is raised, so the second refusal can come from running
  // alone.
  state->update.lock()->progress.phase = update::Phase::Ready;
  state->update.lock()->running = true;
  EXPECT_FALSE(BetaRun::begin(app, *state));  // a run under way
  state->update.lock()->running = false;
  EXPECT_TRUE(backend->events().empty());
}

TEST_F(ProgressReportTest, ReleasingABetaRunPutsTheMainRecordBack) {
  update::Progress main = update::Progress::initial(false);
  main.phase = update::Phase::Ready;
  main.version = "1.0.0";
  state->update.lock()->progress = main;
  {
    auto guard = BetaRun::begin(app, *state);
    ASSERT_TRUE(guard);
    EXPECT_EQ(guard->saved(), main);
    EXPECT_TRUE(state->update.copy().running);
    EXPECT_FALSE(BetaRun::begin(app, *state));  // the one busy flag

    auto moved = std::move(*guard);  // a moved-from guard releases nothing
    UpdateReport(app).report(downloading(true));
    EXPECT_EQ(state->last_progress(), downloading(true));
  }
  // The scope has closed, so the guard that took over the run has restored the saved record,
  // cleared running and emitted the main record once. A second release by the emptied guard would
  // show as a third payload below.
  EXPECT_EQ(state->last_progress(), main);
  EXPECT_FALSE(state->update.copy().running);
  EXPECT_EQ(backend->payloads("maj"), (std::vector<std::string>{update::to_json(downloading(true)), update::to_json(main)}));
}

}  // namespace
}  // namespace launcher_lib
