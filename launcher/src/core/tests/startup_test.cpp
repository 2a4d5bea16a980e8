/*
 * Exercises the start of the program: reading the command line, finding the executable and its
 * application folder, clearing leftovers beside that folder, and gathering the start-up values.
 * The later tests carry the values from prepare through make_hooks into setup, which registers the
 * LauncherState with the application, and then send commands through invoke. HooksTest borrows its
 * runtime, temporary folder and application handle from CoreFixture, so setup has to succeed
 * before a test can look up the state.
 */
#include "core/startup/startup.hpp"

#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "core/tests/fixture.hpp"

namespace launcher_lib {
namespace {

namespace fs = std::filesystem;

TEST(Startup, AfterUpdateFlagIsAnExactArgument) {
  const char* with_flag[] = {"/app/prog", "--x", "--apres-maj"};
  const char* as_program[] = {"--apres-maj"};
  // Each near miss breaks one thing: a value suffix, the case, a leading space, a single dash.
  // Prefix matching, case folding or trimming would let one of them through.
  const char* near[] = {"/app/prog", "--apres-maj=1", "--APRES-MAJ", " --apres-maj", "-apres-maj"};
  EXPECT_TRUE(after_update_flag(with_flag));
  // The flag sits at index 0 here, so the slot of the program name is searched as well.
  EXPECT_TRUE(after_update_flag(as_program));
  EXPECT_FALSE(after_update_flag(near));
  EXPECT_FALSE(after_update_flag({}));
}

TEST(Startup, TheBundleOfTheExecutable) {
  test::LogCapture log(kLogTarget);
  // The bundle is the folder above Contents/MacOS, and the program path is kept whole beside it.
  // Success writes nothing to the log.
  EXPECT_EQ(
      own_bundle(fs::path("/Applications/Avorane.app/Contents/MacOS/avorane-launcher")),
      (update::relaunch::SelfUpdate{"/Applications/Avorane.app", "/Applications/Avorane.app/Contents/MacOS/avorane-launcher"}));
  EXPECT_TRUE(log.lines().empty());

  EXPECT_EQ(own_bundle(fs::path("/usr/bin/avorane-launcher")), std::nullopt);
  EXPECT_EQ(log.count("warning lanceur hors de son application : pas de mise à jour automatique"), 1u);
  // The argument is an expected path, so a failed lookup goes through the same call: the result is
  // again nullopt, and the system's text ends up in the warning.
  EXPECT_EQ(own_bundle(std::unexpected(std::string("No such file or directory (os error 2)"))), std::nullopt);
  EXPECT_EQ(log.count("warning exécutable du lanceur introuvable error=No such file or directory (os error 2)"), 1u);
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST(Startup, TheExecutablePathIsTheRunningProgram) {
  const auto exe = executable_path();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  // Tied to the name of the test executable: renaming that build target breaks this check.
  EXPECT_EQ(exe->filename(), "launcher_core_tests");
}

TEST(Startup, CleanSiblingsRemovesFoldersFilesAndLinks) {
  testing::TempDir temp;
  const update::relaunch::SelfUpdate bundle{temp / "Avorane.app", temp / "Avorane.app/Contents/MacOS/l"};
  fs::create_directories(temp / "Avorane.app/Contents/MacOS");
  fs::create_directories(temp / "Avorane.app.ancien/Contents/MacOS");
  testing::write_file(temp / "Avorane.app.ancien/Contents/MacOS/l", "old");
  testing::write_file(temp / "target", "kept");
  // The link points at a file that must survive, so the removal has to take away the link itself
  // and not follow it.
  fs::create_symlink(temp / "target", temp / "Avorane.app.demarre");
  clean_siblings(bundle);
  EXPECT_FALSE(fs::exists(temp / "Avorane.app.ancien"));
  // is_symlink looks at the link, whereas exists would follow it to its target.
  EXPECT_FALSE(fs::is_symlink(temp / "Avorane.app.demarre"));
  EXPECT_EQ(testing::read_file(temp / "target"), "kept");
  EXPECT_TRUE(fs::is_directory(temp / "Avorane.app"));

  // The same name is now a plain file, which shows that the removal does not depend on finding a
  // folder.
  testing::write_file(temp / "Avorane.app.ancien", "a file");
  clean_siblings(bundle);
  EXPECT_FALSE(fs::exists(temp / "Avorane.app.ancien"));
  clean_siblings(bundle);  // nothing there: nothing happens
}

TEST(Startup, PrepareReadsTheEndpointsAndTheFlag) {
  runtime::Runtime runtime(runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  const char* args[] = {"prog", "--apres-maj"};
  auto values = prepare(args, test::env_of({{"AVORANE_SITE", "ftp://x"}}), runtime);
  // A bad address does not make prepare fail. It is carried as an error inside the values, and
  // setup is what turns it into a failed start.
  EXPECT_EQ(values.endpoints, std::unexpected(LauncherError::settings("adresse du site invalide : ftp://x")));
  EXPECT_TRUE(values.after_update);
  EXPECT_FALSE(values.bundle);  // the test program lies in no application folder
  // The services hold a pointer to the caller's runtime, so the runtime must outlive the values;
  // here it is declared first and destroyed last.
  EXPECT_EQ(values.services.runtime, &runtime);
  EXPECT_FALSE(values.http.setup_error());
}

class HooksTest : public ::testing::Test, protected test::CoreFixture {};

TEST_F(HooksTest, AnUnknownCommandIsRejectedExplicitly) {
  const char* args[] = {"prog"};
  auto values = prepare(args, test::env_of({{"AVORANE_INSTALL", (temp / "Avorane").string()}}), runtime);
  shell::Hooks hooks = make_hooks(std::move(values));
  ASSERT_TRUE(hooks.setup(app));
  std::optional<std::pair<bool, shell::Json>> answer;
  // Command names are case-sensitive: "Overview" is refused while "overview" below is answered.
  // The answer is read right after invoke without waiting, so both replies must arrive before
  // invoke returns.
  hooks.invoke(app, shell::Invocation{"Overview", shell::Json::object(), shell::Responder([&](bool ok, shell::Json value) {
                                        answer.emplace(ok, std::move(value));
                                      })});
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->first);
  EXPECT_EQ(answer->second, (shell::Json{{"kind", "error"}, {"message", "commande inconnue : Overview"}}));

  // Emptied so that the first answer cannot satisfy the assertion after the second call.
  answer.reset();
  hooks.invoke(app, shell::Invocation{"overview", shell::Json::object(), shell::Responder([&](bool ok, shell::Json value) {
                                        answer.emplace(ok, std::move(value));
                                      })});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->first);
  EXPECT_EQ(answer->second["installDir"], (temp / "Avorane").string());
}

TEST_F(HooksTest, TheSetUpTakesValuesStillBeingMade) {
  const char* args[] = {"prog"};
  const Env env = test::env_of({{"AVORANE_INSTALL", (temp / "Avorane").string()}});
  std::promise<StartupValues> making;
  const shell::Hooks hooks = make_hooks(making.get_future());
  const shell::Hooks copy = hooks;  // the shell keeps copies: they share the one future
  // The thread uses args, env and the promise by reference, so it is joined before they go out of
  // scope.
  std::thread maker([&] {
    // The pause makes it likely that setup is entered before the values exist, so that the waiting
    // path is the one exercised.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    making.set_value(prepare(args, env, runtime));
  });
  EXPECT_TRUE(copy.setup(app));  // waits for the values
  maker.join();
  EXPECT_TRUE(app.state<LauncherState>());

  // A making that failed fails the set-up, which the shell reports.
  std::promise<StartupValues> failing;
  failing.set_exception(std::make_exception_ptr(std::runtime_error("préparation impossible")));
  // The stored exception comes out as a throw, unlike refused endpoints, which setup returns as an
  // error result.
  EXPECT_THROW(make_hooks(failing.get_future()).setup(app), std::runtime_error);
}

}  // namespace
}  // namespace launcher_lib
