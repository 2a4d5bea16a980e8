/*
 * Starts real child processes to check the launch from the outside. LaunchTest copies a test
 * client to folder/bin/jeu and tells it through the environment where to write a JSON record of
 * what it received; launch() does not wait for the client, so a test polls for that record with
 * wait_for_record. DeliverTicket calls the last step directly with a forked child. The
 * environment, the working folder and the signal actions belong to the whole process, so what a
 * test changes there is put back at its end.
 */
#include "game/game.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "testing/temp_dir.hpp"

namespace launcher_lib::game {
namespace {

namespace fs = std::filesystem;
using error::LauncherError;

const std::string kTicket = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789";

// Sets an environment variable for the life of the object (nothing: unset).
class ScopedEnv {
public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the change, as the pointer from getenv may not outlive
    // setenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // Objects can nest: each restores what it found, so leaving an inner scope brings back the outer
  // one's value.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  const char* name_;
  std::optional<std::string> old_;
};

// The record the client writes last, once it is there.
std::optional<nlohmann::json> wait_for_record(const fs::path& path) {
  // 3000 turns of 5 ms wait about 15 seconds. A record left by an earlier start would be taken at
  // once, so a test removes it before it starts another client to wait for.
  for (int i = 0; i < 3000; ++i) {
    if (fs::exists(path)) return nlohmann::json::parse(testing::read_file(path));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

class LaunchTest : public ::testing::Test {
protected:
  LaunchTest() {
    fs::create_directories(folder / "bin");
    fs::copy_file(STAND_IN_CLIENT, program_path());
    fs::permissions(program_path(), fs::perms(0755));
  }
  fs::path program_path() const { return folder / "bin" / "jeu"; }

  // Declared first because folder and record are built from it, and so destroyed last, after the
  // environment is restored.
  testing::TempDir temp{"avorane-game"};
  fs::path folder = temp / "Avorane";
  fs::path record = temp / "record.json";
  ScopedEnv record_env{"STAND_IN_CLIENT_RECORD", record.string()};
  // Keeps a value in the tester's own environment from replacing the copied client.
  ScopedEnv no_client{kClientVariable, std::nullopt};
  ScopedEnv mode{"STAND_IN_CLIENT_MODE", std::nullopt};
};

TEST(Language, Codes) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {" EN ", "en"},        {"Es", "es"},       {"fr", "fr"},        {"\u00a0fR\n", "fr"},    {"de", std::nullopt},
      {"fra", std::nullopt}, {"", std::nullopt}, {"f", std::nullopt}, {"fr-FR", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& [given, code] : cases) EXPECT_EQ(language(given), code) << given.value_or("(none)");
}

TEST_F(LaunchTest, TheClientGetsItsArgumentsFolderAndExactlyTheTicketLine) {
  // Put in the launcher's own environment: without an address the client inherits it, with one the
  // inherited entry is left out and the new one added.
  ScopedEnv inherited{"TOLVA_SERVER_ADDRESS", "hérité:1"};
  struct Case {
    std::optional<std::string> language;
    std::optional<std::string> address;
    nlohmann::json args;
    nlohmann::json seen_address;
  };
  const Case cases[] = {
      {"en", std::nullopt, {"--lanceur", "--langue=en"}, "hérité:1"},  // an inherited one stays
      {std::nullopt, "beta.avorane.test:5556", {"--lanceur"}, "beta.avorane.test:5556"},
  };
  for (const auto& c : cases) {
    fs::remove(record);
    ASSERT_TRUE(launch(folder, "bin/jeu", kTicket, c.language, c.address));
    const auto seen = wait_for_record(record);
    ASSERT_TRUE(seen);
    EXPECT_EQ((*seen)["args"], c.args);
    EXPECT_EQ((*seen)["address"], c.seen_address);
    EXPECT_EQ((*seen)["folder"], fs::canonical(folder / "bin").string());
    // The ticket's 64 characters and the line feed.
    EXPECT_EQ((*seen)["inputLength"], 65);
    EXPECT_EQ((*seen)["ticketLine"], true);
  }
}

TEST_F(LaunchTest, MissingExecuteBitsAreAdded) {
  // A mode that lacks an execute bit is joined with 0755 and keeps its other bits: 04754 becomes
  // 04755. 0711 has all three execute bits, so it is left alone, without the read bits of 0755.
  const std::pair<mode_t, mode_t> cases[] = {{0644, 0755}, {0700, 0755}, {0750, 0755},
                                             {0711, 0711}, {0755, 0755}, {04754, 04755}};
  for (const auto& [before, after] : cases) {
    fs::remove(record);
    ::chmod(program_path().c_str(), before);
    if (mode_of(program_path()) != before) continue;  // a bit this file system cannot hold
    ASSERT_TRUE(launch(folder, "bin/jeu", kTicket, std::nullopt, std::nullopt));
    EXPECT_EQ(mode_of(program_path()), after) << std::oct << before;
    ASSERT_TRUE(wait_for_record(record));
  }
}

TEST_F(LaunchTest, TheProgramMustBeARegularFile) {
  fs::create_symlink(program_path(), folder / "lien");
  ASSERT_TRUE(launch(folder, "lien", kTicket, std::nullopt, std::nullopt));  // links are followed
  ASSERT_TRUE(wait_for_record(record));

  const std::string missing = (folder / "bin").string();
  EXPECT_EQ(launch(folder, "bin", kTicket, std::nullopt, std::nullopt),
            std::unexpected(LauncherError::launch(missing + " est introuvable : vérifiez les fichiers")));
  {
    // AVORANE_CLIENT names the program as it is, even when the installed one exists.
    ScopedEnv client{kClientVariable, (temp / "nulle-part").string()};
    EXPECT_EQ(
        launch(folder, "bin/jeu", kTicket, std::nullopt, std::nullopt),
        std::unexpected(LauncherError::launch((temp / "nulle-part").string() + " est introuvable : vérifiez les fichiers")));
  }
  ScopedEnv empty{kClientVariable, ""};  // empty counts as unset
  fs::remove(record);
  ASSERT_TRUE(launch(folder, "bin/jeu", kTicket, std::nullopt, std::nullopt));
  ASSERT_TRUE(wait_for_record(record));
}

TEST_F(LaunchTest, RelativePathsAreTakenFromTheLaunchersWorkingFolder) {
  // The child starts in the program's folder: a relative path must not be
  // taken from there.
  const testing::ScopedWorkingFolder here{temp.path()};
  const fs::path started_in = fs::canonical(folder / "bin");
  {
    SCOPED_TRACE("a relative folder");
    // launch() must make the path absolute first: the child moves to Avorane/bin, where
    // "Avorane/bin/jeu" would name nothing.
    ASSERT_TRUE(launch("Avorane", "bin/jeu", kTicket, std::nullopt, std::nullopt));
    const auto seen = wait_for_record(record);
    ASSERT_TRUE(seen);
    EXPECT_EQ((*seen)["folder"], started_in.string());
  }
  for (const char* client : {"Avorane/bin/jeu", "./Avorane/bin/jeu"}) {
    SCOPED_TRACE(client);
    fs::remove(record);
    ScopedEnv chosen{kClientVariable, client};
    // temp/ailleurs is not created, so only the program named by the variable can start.
    ASSERT_TRUE(launch(temp / "ailleurs", "bin/jeu", kTicket, std::nullopt, std::nullopt));
    const auto seen = wait_for_record(record);
    ASSERT_TRUE(seen);
    EXPECT_EQ((*seen)["folder"], started_in.string());
  }
  // A missing one is named from the working folder too.
  ScopedEnv missing{kClientVariable, "nulle-part/jeu"};
  EXPECT_EQ(launch(folder, "bin/jeu", kTicket, std::nullopt, std::nullopt),
            std::unexpected(LauncherError::launch((fs::current_path() / "nulle-part/jeu").string() +
                                                  " est introuvable : vérifiez les fichiers")));
}

TEST(DeliverTicket, AClosedInputKillsTheClientAndTheLauncherGoesOn) {
  // The launcher ignores SIGPIPE: the write to a closed pipe is an error.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // the client closed its input before the ticket came
  // Forked after the read end is closed: a copy in the child would keep a reader on the pipe and
  // let the write succeed.
  const pid_t child = ::fork();
  if (child == 0) {
    // pause() returns after a handled signal, so the loop keeps the child alive until the kill.
    for (;;) ::pause();
  }
  ASSERT_GT(child, 0);
  EXPECT_EQ(deliver_ticket(child, fds[1], kTicket),
            std::unexpected(LauncherError::launch("le ticket n'a pas pu être transmis au jeu")));
  EXPECT_EQ(::fcntl(fds[1], F_GETFD), -1);  // closed
  int status = 0;
  // Reaped by the background waiter or here, the child is gone by SIGKILL.
  if (::waitpid(child, &status, 0) == child) {
    // Checked only if this call collected the child; when the background thread came first,
    // waitpid fails with no status to read.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
  }
  std::signal(SIGPIPE, previous);
}

TEST_F(LaunchTest, AClientThatLeavesAtOnceNeverEndsTheLauncher) {
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  for (const char* leaving : {"close", "exit"}) {
    ScopedEnv mode_env{"STAND_IN_CLIENT_MODE", leaving};
    // launch() closes its own read end before the write, so once the client has closed its input
    // no reader is left and the write fails; before that, the 65 bytes wait in the pipe and the
    // start succeeds.
    const auto started = launch(folder, "bin/jeu", kTicket, std::nullopt, std::nullopt);
    // Whether the ticket got into the pipe first depends on who runs first.
    if (!started) { EXPECT_EQ(started.error(), LauncherError::launch("le ticket n'a pas pu être transmis au jeu")); }
  }
  std::signal(SIGPIPE, previous);
}

TEST_F(LaunchTest, AStartIsLoggedWithTheClientsPid) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  sink->set_pattern("%n %l %v");
  // A name can be registered only once, so the old logger goes first; the second drop keeps later
  // tests out of this sink.
  spdlog::drop(kLogTarget);
  spdlog::register_logger(std::make_shared<spdlog::logger>(kLogTarget, sink));
  ASSERT_TRUE(launch(folder, "bin/jeu", kTicket, std::nullopt, std::nullopt));
  const auto lines = sink->last_formatted();
  spdlog::drop(kLogTarget);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("launcher_lib::game info jeu lancé pid=")) << lines[0];
  ASSERT_TRUE(wait_for_record(record));
}

}  // namespace
}  // namespace launcher_lib::game
