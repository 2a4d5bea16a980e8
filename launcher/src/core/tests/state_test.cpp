/*
 * Checks how the launcher picks its install folder and how prepared values become the
 * LauncherState registered with an application. The choice runs from the environment variable to
 * the saved folder and then to the default locations, and a relative choice is joined to the
 * working folder. Calling setup performs these steps, reads the settings file on the way, and
 * leaves nothing registered when the endpoints are bad. The last test changes the update status
 * under its lock and asks ready_program after each change.
 */
#include "core/startup/state.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/startup/settings.hpp"
#include "core/tests/fixture.hpp"

namespace launcher_lib {
namespace {

namespace fs = std::filesystem;
using test::env_of;

TEST(InstallFolderRule, FirstThatApplies) {
  const fs::path saved = "/saved/Avorane";
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::optional<fs::path> saved;
    fs::path expected;
  };
  // The rows follow the precedence: AVORANE_INSTALL, saved folder, XDG_DATA_HOME, HOME. Empty
  // values differ by variable: an empty AVORANE_INSTALL counts as unset and lets the saved folder
  // win, while an empty HOME counts as set and gives the relative ".local/share/Avorane".
  const Case cases[] = {
      {"the variable wins", {{"AVORANE_INSTALL", "/forced"}, {"HOME", "/h"}}, saved, "/forced"},
      {"the variable as given", {{"AVORANE_INSTALL", " rel/dir\xff "}}, saved, " rel/dir\xff "},
      {"an empty variable: the saved folder", {{"AVORANE_INSTALL", ""}, {"HOME", "/h"}}, saved, saved},
      {"XDG data folder", {{"XDG_DATA_HOME", "/data"}, {"HOME", "/h"}}, std::nullopt, "/data/Avorane"},
      {"a relative XDG data folder is ignored",
       {{"XDG_DATA_HOME", "data"}, {"HOME", "/h"}},
       std::nullopt,
       "/h/.local/share/Avorane"},
      {"HOME", {{"HOME", "/h"}}, std::nullopt, "/h/.local/share/Avorane"},
      {"HOME set but empty", {{"HOME", ""}}, std::nullopt, ".local/share/Avorane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // native() compares the exact bytes. Comparing the paths themselves would go element by
    // element and overlook differences such as a doubled slash.
    EXPECT_EQ(initial_install_dir(env_of(c.vars), c.saved).native(), c.expected.native());
  }

  // With no variable and no saved folder, the system's temporary folder is the last resort. That
  // one depends on the real process environment, not on the env_of map, so TMPDIR is unset here to
  // make the result "/tmp/Avorane".
  test::ScopedEnv tmpdir("TMPDIR", std::nullopt);
  EXPECT_EQ(initial_install_dir(env_of({}), std::nullopt), fs::path("/tmp/Avorane"));
}

TEST(AbsoluteFrom, ARelativePathIsTakenFromTheFolder) {
  const fs::path base = "/travail";
  // Single dots, doubled slashes and a trailing slash disappear, but ".." stays: "../Avorane"
  // gives "/travail/../Avorane". Folding it as text could name a different folder when a symbolic
  // link lies on the way. Spaces and bytes that are not UTF-8 pass unchanged.
  const std::pair<fs::path, fs::path> cases[] = {
      {"/jeux/Avorane", "/jeux/Avorane"},
      {"jeux/Avorane", "/travail/jeux/Avorane"},
      {"./jeux//Avorane/", "/travail/jeux/Avorane"},
      {".local/share/Avorane", "/travail/.local/share/Avorane"},
      {"../Avorane", "/travail/../Avorane"},  // nothing resolved on disk
      {" rel/dir\xff ", "/travail/ rel/dir\xff "},
      {".", "/travail"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(paths::absolute_from(base, given).native(), expected.native()) << given;
  // An empty base leaves the path relative instead of rooting it at "/".
  EXPECT_EQ(paths::absolute_from("", "jeux").native(), "jeux");  // no working folder known
}

class SetupTest : public ::testing::Test, protected test::CoreFixture {
protected:
  // Builds the values by hand instead of calling prepare, so that a test can pass in endpoints of
  // its choice, an error included. after_update is true so that a state which merely kept a false
  // default would be noticed. The runtime is borrowed from the fixture.
  StartupValues values(Result<Endpoints> endpoints, std::map<std::string, std::string> vars) {
    LauncherState::Services services;
    services.runtime = &runtime;
    return StartupValues{.http = http::Http::shared_client(runtime.executor()),
                         .endpoints = std::move(endpoints),
                         .bundle = std::nullopt,
                         .after_update = true,
                         .services = std::move(services),
                         .env = env_of(std::move(vars))};
  }
};

TEST_F(SetupTest, MakesAndRegistersTheStateWithTheSavedFolder) {
  // Saved before setup, which reads the settings file while it runs.
  ASSERT_TRUE(settings::Settings{"/saved/Avorane"}.save(config_dir()));
  auto result = setup(app, values(test::test_endpoints(), {{"HOME", "/h"}}));
  ASSERT_TRUE(result) << result.error();
  const auto state = app.state<LauncherState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->install_dir(), fs::path("/saved/Avorane"));
  EXPECT_EQ(state->endpoints, test::test_endpoints());
  EXPECT_TRUE(state->after_update.copy());
  EXPECT_EQ(state->last_progress(), update::Progress::initial(false));
  // The whole text is compared, so the key order and the explicit nulls, as opposed to absent
  // keys, are part of what is checked.
  EXPECT_EQ(update::to_json(state->last_progress()),
            R"({"phase":"checking","done":0,"total":0,"filesDone":0,"filesTotal":0,"speed":0,)"
            R"("etaSecs":null,"version":null,"message":null,"launcher":null,"beta":false})");
  EXPECT_EQ(state->update.copy(), UpdateStatus{});
  EXPECT_FALSE(state->session.session);
  EXPECT_FALSE(state->beta_session.session);
  EXPECT_FALSE(fs::exists("/saved/Avorane"));  // not created here
}

TEST_F(SetupTest, TheVariableWinsOverTheSettingsFile) {
  ASSERT_TRUE(settings::Settings{"/saved/Avorane"}.save(config_dir()));
  ASSERT_TRUE(setup(app, values(test::test_endpoints(), {{"AVORANE_INSTALL", "/env/dir"}})));
  EXPECT_EQ(app.state<LauncherState>()->install_dir(), fs::path("/env/dir"));
}

TEST_F(SetupTest, ARelativeFolderIsTakenFromTheWorkingFolderAtStart) {
  const testing::ScopedWorkingFolder here{temp.path()};
  // Read back after entering the folder, because the system may report it with symbolic links
  // resolved, and the expected paths must start the same way.
  const fs::path start = fs::current_path();
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::optional<fs::path> saved;
    fs::path expected;
  };
  // With a working folder of /t, "jeux/Avorane" becomes "/t/jeux/Avorane". The rule is the same
  // whether the relative path came from the variable, the settings file or an empty HOME.
  const Case cases[] = {
      {"AVORANE_INSTALL", {{"AVORANE_INSTALL", "jeux/Avorane"}}, std::nullopt, start / "jeux/Avorane"},
      {"a saved folder", {{"HOME", "/h"}}, "sauve/Avorane", start / "sauve/Avorane"},
      {"HOME set but empty", {{"HOME", ""}}, std::nullopt, start / ".local/share/Avorane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::CoreFixture fresh;  // a state is registered once per application
    // The fresh fixture also brings its own settings folder, so the folder saved for the second
    // row cannot influence the third.
    if (c.saved) { ASSERT_TRUE(settings::Settings{*c.saved}.save(fresh.config_dir())); }
    auto made = values(test::test_endpoints(), c.vars);
    ASSERT_TRUE(setup(fresh.app, std::move(made)));
    EXPECT_EQ(fresh.app.state<LauncherState>()->install_dir(), c.expected);
  }
}

TEST_F(SetupTest, ABrokenSettingsFileGivesTheDefaultFolder) {
  fs::create_directories(config_dir());
  // Well-formed JSON with a number where a path is expected: it is treated as no saved folder, and
  // the choice falls through to HOME.
  testing::write_file(config_dir() / "reglages.json", "{\"install_dir\": 3}");
  ASSERT_TRUE(setup(app, values(test::test_endpoints(), {{"HOME", "/h"}})));
  EXPECT_EQ(app.state<LauncherState>()->install_dir(), fs::path("/h/.local/share/Avorane"));
  // Falling back must not rewrite the file: its content stays as the user left it.
  EXPECT_EQ(testing::read_file(config_dir() / "reglages.json"), "{\"install_dir\": 3}");
}

TEST_F(SetupTest, RefusedEndpointsFailTheHook) {
  auto result = setup(app, values(std::unexpected(LauncherError::settings("adresse du site invalide : x")), {}));
  ASSERT_FALSE(result);
  // The error of setup is the finished display text, the Settings prefix followed by the payload,
  // not a LauncherError.
  EXPECT_EQ(result.error(), "Réglages du lanceur invalides : adresse du site invalide : x");
  EXPECT_FALSE(app.state<LauncherState>());
}

TEST_F(SetupTest, AnEarlierStateIsKept) {
  ASSERT_TRUE(setup(app, values(test::test_endpoints(), {{"AVORANE_INSTALL", "/first"}})));
  // The second call succeeds too, but its state is dropped. A caller cannot tell from the result
  // that the earlier one stayed in place.
  ASSERT_TRUE(setup(app, values(test::test_endpoints(), {{"AVORANE_INSTALL", "/second"}})));
  EXPECT_EQ(app.state<LauncherState>()->install_dir(), fs::path("/first"));
}

class ReadyProgramTest : public ::testing::Test, protected test::CoreFixture {};

TEST_F(ReadyProgramTest, OnlyAReadyIdleRunWithAProgram) {
  const auto state = make_state("/games/Avorane");
  const auto not_ready = std::unexpected(LauncherError::not_ready());
  EXPECT_EQ(ready_program(*state), not_ready);  // nothing known yet

  {
    // The braces end the guard, and with it the lock, before ready_program looks at the same
    // status.
    auto status = state->update.lock();
    status->progress.phase = update::Phase::Ready;
    status->program = "/games/Avorane/game/bin/avorane";
  }
  EXPECT_EQ(ready_program(*state), fs::path("/games/Avorane/game/bin/avorane"));

  // The phase is still Ready and the program still set, so running alone is enough to refuse.
  state->update.lock()->running = true;  // a beta run under way
  EXPECT_EQ(ready_program(*state), not_ready);
  {
    auto status = state->update.lock();
    status->running = false;
    // Now idle and Ready, with just the program missing.
    status->program.reset();  // after a failed run
  }
  EXPECT_EQ(ready_program(*state), not_ready);
  {
    auto status = state->update.lock();
    status->program = "/p";
    // Now idle with a program, and just the phase is wrong. Together the three steps show that
    // each condition is needed by itself.
    status->progress.phase = update::Phase::Downloading;
  }
  EXPECT_EQ(ready_program(*state), not_ready);
}

}  // namespace
}  // namespace launcher_lib
