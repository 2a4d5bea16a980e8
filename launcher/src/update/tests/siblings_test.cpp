/*
 * Checks how paths next to an application folder are built, how a program is located inside it,
 * and how leftovers of a replacement are cleared away. The naming tests only compute on paths,
 * while the removal tests work in a temporary folder. Removal takes the old path and a signal
 * file: the signal goes even when the old path cannot be removed.
 */
#include "update/self_update/siblings.hpp"

#include <filesystem>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include "preamble.hpp"
#include "testing/temp_dir.hpp"

namespace launcher_lib::update::relaunch {
namespace {

using namespace update_test::preamble;
namespace fs = std::filesystem;

TEST(Siblings, Names) {
  // A trailing slash or "/." is dropped before the suffix is added, so the suffix joins the name
  // instead of becoming a child. Where no plain name ends the path, the suffix becomes a component
  // itself: "/a/.." gives "/a/../.ancien".
  const std::pair<fs::path, fs::path> cases[] = {
      {"/Applications/Avorane.app", "/Applications/Avorane.app.ancien"},
      {"/Applications/Avorane.app/", "/Applications/Avorane.app.ancien"},
      {"/Applications/Avorane.app/.", "/Applications/Avorane.app.ancien"},
      {"Avorane.app", "Avorane.app.ancien"},
      {"/", "/.ancien"},
      {"/a/..", "/a/../.ancien"},
  };
  for (const auto& [app, expected] : cases) {
    SCOPED_TRACE(app);
    // The native strings are compared because path equality goes by component and would hide a
    // doubled separator.
    EXPECT_EQ(sibling(app, kOldSuffix).native(), expected.native());
  }
  EXPECT_EQ(sibling("/x/Name.app", kNewSuffix), fs::path("/x/Name.app.nouveau"));
  EXPECT_EQ(sibling("/x/Name.app", kStartedSuffix), fs::path("/x/Name.app.demarre"));
}

TEST(Siblings, ProgramInApp) {
  EXPECT_EQ(program_in_app({"/A/Name.app", "/A/Name.app/Contents/MacOS/prog"}), "Contents/MacOS/prog");
  // Matching goes by component: "//" and "/./" make no difference, ".." is kept unresolved, and
  // "Name.apps" does not count as being inside "Name.app".
  EXPECT_EQ(program_in_app({"/A/Name.app/", "/A//Name.app/./Contents/MacOS/prog"}), "Contents/MacOS/prog");
  EXPECT_EQ(program_in_app({"/A/Name.app", "/A/Name.app/Contents/../prog"}), "Contents/../prog");
  EXPECT_EQ(program_in_app({"/A/Name.app", "/A/Other.app/Contents/MacOS/prog"}), std::nullopt);
  EXPECT_EQ(program_in_app({"/A/Name.app", "/A/Name.apps/prog"}), std::nullopt);
  EXPECT_EQ(program_in_app({"/A/Name.app", "/A/Name.app/Contents/MacOS/pr\xff"}), std::nullopt);
}

TEST(Siblings, RemoveOldRemovesWhatIsThereThenTheSignal) {
  TempDir temp;
  const fs::path signal = temp / "Avorane.app.demarre";

  // A folder with content.
  fs::create_directories(temp / "old/Contents/MacOS");
  write_file(temp / "old/Contents/MacOS/prog", "x");
  write_file(signal, "");
  remove_old(temp / "old", signal);
  EXPECT_FALSE(fs::exists(temp / "old"));
  EXPECT_FALSE(fs::exists(signal));

  // A plain file.
  write_file(temp / "old", "file");
  remove_old(temp / "old", signal);
  EXPECT_FALSE(fs::exists(temp / "old"));

  // A symbolic link: the link goes, its target stays.
  fs::create_directories(temp / "target");
  write_file(temp / "target/f", "kept");
  fs::create_directory_symlink(temp / "target", temp / "old");
  remove_old(temp / "old", signal);
  EXPECT_FALSE(fs::is_symlink(temp / "old"));
  EXPECT_EQ(read_file(temp / "target/f"), "kept");

  // Already gone.
  remove_old(temp / "old", signal);
}

TEST(Siblings, RemoveOldGivesUpAtTheDeadlineAndStillRemovesTheSignal) {
  TempDir temp;
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  sink->set_pattern("%l %v");
  // Registering a name twice throws in spdlog, so the name is freed first.
  spdlog::drop("launcher_lib::update::relaunch");
  spdlog::register_logger(std::make_shared<spdlog::logger>("launcher_lib::update::relaunch", sink));

  write_file(temp / "file", "x");
  write_file(temp / "signal", "");
  // Looking below a plain file fails with "not a directory" every time.
  remove_old(temp / "file/old", temp / "signal", std::chrono::milliseconds(0), std::chrono::milliseconds(1));
  EXPECT_FALSE(fs::exists(temp / "signal"));
  const auto lines = sink->last_formatted();
  // However many attempts are made, one line is logged.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("warning ancien lanceur non supprimé error=Not a directory (os error 20)")) << lines[0];
  spdlog::drop("launcher_lib::update::relaunch");
}

}  // namespace
}  // namespace launcher_lib::update::relaunch
