/*
 * Runs the choice of a new installation folder from the picker to the saved setting, on real files
 * in a temporary folder. `choose` queues a picker answer and runs `choose_install_dir`, which
 * works out the target, moves an existing installation, writes the settings and then switches the
 * state to the new folder. The tests read the outcome from the JSON answer, the disk, the settings
 * file and the shared `LauncherState`. The last test calls `move_installation` directly to check
 * when it declines to move.
 */
#include "core/commands/install_dir_change.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/startup/settings.hpp"
#include "core/tests/fixture.hpp"

namespace launcher_lib {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The state starts on P/Avorane, a path that does not exist on disk until a test creates it.
class ChooseInstallDirTest : public ::testing::Test, protected test::CoreFixture {
protected:
  ChooseInstallDirTest() {
    current = temp / "P/Avorane";
    state = make_state(current);
  }

  // The answer must be queued before the command runs, because `block_on` holds this thread until
  // the command has finished. An empty optional stands for a cancelled picker.
  error::Result<Json> choose(std::optional<fs::path> answer) {
    backend->answer_pick_folder(std::move(answer));
    return runtime.block_on([this]() { return choose_install_dir(app, state); });
  }

  // An installation at `folder`: its state file in ".avorane".
  static void install_at(const fs::path& folder) {
    // The state file is what makes a folder count as an installation. Without it nothing is moved,
    // whatever else the folder holds.
    fs::create_directories(folder / ".avorane");
    testing::write_file(folder / ".avorane/etat.json", "{}");
    testing::write_file(folder / "game.bin", "game");
  }

  // Checks both places that hold the choice: the folder in memory and the settings file, which
  // must not even have been created.
  void expect_unchanged() {
    EXPECT_EQ(state->install_dir(), current);
    EXPECT_FALSE(fs::exists(config_dir() / "reglages.json"));
  }

  fs::path current;
  std::shared_ptr<LauncherState> state;
};

TEST_F(ChooseInstallDirTest, CancelledOrSameFolderChangesNothing) {
  // Serves as a marker: adopting a folder resets the update record, so a phase still at Ready at
  // the end shows that no reset took place.
  state->update.lock()->progress.phase = update::Phase::Ready;
  // Three of the answers lead to the current folder. P gets "Avorane" added and becomes P/Avorane,
  // while the other two already end in that name and differ only by a final slash or by "//./".
  for (const std::optional<fs::path>& answer :
       {std::optional<fs::path>(), std::optional<fs::path>(temp / "P"), std::optional<fs::path>(temp / "P/Avorane/"),
        std::optional<fs::path>(temp / "P//./Avorane")}) {
    SCOPED_TRACE(answer ? answer->string() : "cancelled");
    EXPECT_EQ(choose(answer), Json(nullptr));
    expect_unchanged();
  }
  EXPECT_EQ(state->last_progress().phase, update::Phase::Ready);
  EXPECT_EQ(backend->pick_count(), 4u);
}

TEST_F(ChooseInstallDirTest, ThePickerOpensWhereTheInstallationLies) {
  EXPECT_EQ(choose(std::nullopt), Json(nullptr));
  // The final slash matters: the picker must start in Q, the folder that holds the installation,
  // and not in Q/Avorane itself.
  state->install_folder.exchange(temp / "Q/Avorane/");
  EXPECT_EQ(choose(std::nullopt), Json(nullptr));
  EXPECT_EQ(backend->pick_starts(), (std::vector<fs::path>{temp / "P", temp / "Q"}));
}

TEST_F(ChooseInstallDirTest, RefusedWhileARunIsUnderWay) {
  state->update.lock()->running = true;
  EXPECT_EQ(choose(temp / "Q"), std::unexpected(error::LauncherError::install_dir("attendez la fin de la mise à jour.")));
  // The refusal comes before the picker opens, so the player is not asked for a choice that could
  // not be used.
  EXPECT_EQ(backend->pick_count(), 0u);
  expect_unchanged();
}

TEST_F(ChooseInstallDirTest, RefusedInsideOrAroundTheCurrentFolder) {
  const auto refused =
      std::unexpected(error::LauncherError::install_dir("choisissez un dossier hors de l'installation actuelle."));
  // Here the target would be P/Avorane/game/Avorane, inside the folder that would have to be
  // moved.
  EXPECT_EQ(choose(temp / "P/Avorane/game"), refused);
  expect_unchanged();

  // The current folder inside the target: P/Avorane/Avorane inside P/Avorane.
  state->install_folder.exchange(temp / "P/Avorane/Avorane");
  // The chosen folder already bears the name "Avorane", so nothing is added and the target is
  // P/Avorane itself, the parent of the current folder.
  EXPECT_EQ(choose(temp / "P/Avorane"), refused);
  state->install_folder.exchange(current);

  // "ab" is not inside "a": a folder beside the current one is accepted.
  EXPECT_EQ(choose(temp / "P/Avorane2"), (Json{{"installDir", (temp / "P/Avorane2/Avorane").string()}, {"moved", false}}));
}

TEST_F(ChooseInstallDirTest, MovesAnInstallationAndAdoptsTheNewFolder) {
  install_at(current);
  {
    // The block ends the lock before `choose` runs, since the command needs the update status
    // itself.
    auto status = state->update.lock();
    status->progress.phase = update::Phase::Ready;
    status->program = current / "game.bin";
  }
  // Must exist before the command runs: it replaces the registered logger and sees only what is
  // written from then on.
  test::LogCapture log(kLogTarget);
  const fs::path target = temp / "Q/deeper/Avorane";

  // Q/deeper does not exist yet; the move creates the missing parents of the target.
  EXPECT_EQ(choose(temp / "Q/deeper"), (Json{{"installDir", target.string()}, {"moved", true}}));
  EXPECT_EQ(testing::read_file(target / "game.bin"), "game");
  EXPECT_FALSE(fs::exists(current));
  EXPECT_EQ(state->install_dir(), target);
  EXPECT_EQ(settings::saved_install_dir(config_dir()), target);
  EXPECT_EQ(state->update.copy(), UpdateStatus{});  // initial record, no program
  EXPECT_EQ(log.count("info dossier d'installation changé dossier=" + target.string() + " moved=true"), 1u);
}

TEST_F(ChooseInstallDirTest, NothingToMoveOrTargetTakenStillAdoptsTheFolder) {
  // No installation at the current folder (no state file).
  fs::create_directories(current / ".avorane");
  // Nothing was moved, yet the folder is adopted: `moved` tells only whether files went along, not
  // whether the choice succeeded.
  EXPECT_EQ(choose(temp / "Q"), (Json{{"installDir", (temp / "Q/Avorane").string()}, {"moved", false}}));
  EXPECT_TRUE(fs::exists(current / ".avorane"));
  EXPECT_EQ(state->install_dir(), temp / "Q/Avorane");

  // An installation, but the target exists already: chosen by its own name
  // in small letters, it is the target itself.
  install_at(temp / "Q/Avorane");
  fs::create_directories(temp / "R/avorane");
  // The name is compared without regard to case, so the target is R/avorane and not
  // R/avorane/Avorane. As that folder exists, the installation in Q stays where it is.
  EXPECT_EQ(choose(temp / "R/avorane"), (Json{{"installDir", (temp / "R/avorane").string()}, {"moved", false}}));
  EXPECT_TRUE(fs::exists(temp / "Q/Avorane/game.bin"));
  EXPECT_EQ(state->install_dir(), temp / "R/avorane");
  EXPECT_EQ(settings::saved_install_dir(config_dir()), temp / "R/avorane");
}

TEST_F(ChooseInstallDirTest, ASettingsFileThatCannotBeWrittenKeepsTheOldFolder) {
  install_at(current);
  // The configuration folder's parent is a file.
  testing::write_file(temp / "config", "not a folder");
  // The move comes before the settings are written. When the writing fails, the files are already
  // in Q/Avorane while the state still names the old folder.
  const auto result = choose(temp / "Q");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().variant(), error::LauncherError::Variant::InstallDir);
  EXPECT_TRUE(fs::exists(temp / "Q/Avorane/game.bin"));  // the move already done stays
  EXPECT_EQ(state->install_dir(), current);
}

TEST_F(ChooseInstallDirTest, TheUpdateStatusIsFreeWhileThePlayerChooses) {
  backend->defer_picks();
  // Spawned rather than run with `block_on`, because this thread has to answer the held picker
  // before the command can end.
  auto reply = runtime.spawn([this]() { return choose_install_dir(app, state); });
  backend->wait_for_pending_picks(1);
  // While the player chooses, the update status is free.
  EXPECT_FALSE(state->update.lock()->running);
  EXPECT_TRUE(backend->finish_pick(std::nullopt));
  EXPECT_EQ(reply.get(), Json(nullptr));
}

// The refusals run one after another on the same source folder, so each of them must leave it
// whole for the final move to succeed.
TEST(MoveInstallation, Rules) {
  testing::TempDir temp;
  const fs::path from = temp / "from";
  fs::create_directories(from / ".avorane");
  EXPECT_FALSE(move_installation(from, temp / "to"));  // no state file
  // A folder with the state file's name exists but is no regular file, so existence alone is not
  // enough.
  fs::create_directory(from / ".avorane/etat.json");
  EXPECT_FALSE(move_installation(from, temp / "to"));  // not a regular file
  fs::remove(from / ".avorane/etat.json");
  testing::write_file(temp / "real-state", "{}");
  fs::create_symlink(temp / "real-state", from / ".avorane/etat.json");
  testing::write_file(temp / "taken", "");
  EXPECT_FALSE(move_installation(from, temp / "taken"));  // the target exists
  testing::write_file(temp / "file", "");
  EXPECT_FALSE(move_installation(from, temp / "file/sub/to"));  // its parent cannot be made
  EXPECT_TRUE(move_installation(from, temp / "a/b/to"));        // a symbolic link is followed
  // The link itself was moved, not replaced by a copy of the file it points to.
  EXPECT_TRUE(fs::is_symlink(temp / "a/b/to/.avorane/etat.json"));
  EXPECT_FALSE(fs::exists(from));
}

}  // namespace
}  // namespace launcher_lib
