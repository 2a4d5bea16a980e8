#include "core/commands/opener.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include <csignal>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace launcher_lib {
namespace {

namespace fs = std::filesystem;

// Waits for a file the child writes last; the child's own signal.
bool wait_for(const fs::path& path) {
  for (int i = 0; i < 2000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(SpawnCommand, TheChildGetsItsArgumentsAsGivenAndNoOtherDescriptor) {
  testing::TempDir temp;
  // A descriptor the launcher would leak if it were not closed in the child.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  const fs::path out = temp / "out";
  const std::string script = "printf '%s|' \"$@\" > \"$0.tmp\"; ls /proc/self/fd >> \"$0.tmp\"; mv \"$0.tmp\" \"$0\"";
  ASSERT_TRUE(spawn_command(Command{"sh", {"-c", script, out.string(), "a b", "$HOME;x", "'"}}));
  ASSERT_TRUE(wait_for(out));
  ::close(leaked);
  const std::string content = testing::read_file(out);
  EXPECT_TRUE(content.starts_with("a b|$HOME;x|'|")) << content;
  // ls shows 0, 1, 2 and the descriptor of its own listing.
  std::size_t lines = 0;
  for (char c : content) lines += c == '\n';
  EXPECT_EQ(lines, 4u) << content;
}

TEST(SpawnCommand, TheChildsOutputGoesToDevNull) {
  testing::TempDir temp;
  const fs::path out = temp / "out";
  const std::string script =
      "a=$(readlink /proc/$$/fd/1); b=$(readlink /proc/$$/fd/2); printf '%s\\n' \"$a\" \"$b\" > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"";
  // The shell's own standard streams, as the launcher gave them.
  ASSERT_TRUE(spawn_command(Command{"sh", {"-c", script, out.string()}}));
  ASSERT_TRUE(wait_for(out));
  EXPECT_EQ(testing::read_file(out), "/dev/null\n/dev/null\n");
}

TEST(SpawnCommand, TheChildDoesNotInheritIgnoredOrBlockedSignals) {
  testing::TempDir temp;
  const fs::path out = temp / "out";
  // The launcher ignores SIGPIPE; this thread also blocks SIGUSR1.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
  const std::string script = "grep -E '^Sig(Ign|Blk)' /proc/self/status > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"";
  const auto started = spawn_command(Command{"sh", {"-c", script, out.string()}});
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  std::signal(SIGPIPE, previous);
  ASSERT_TRUE(started);
  ASSERT_TRUE(wait_for(out));
  const std::string content = testing::read_file(out);
  // The masks as the kernel shows them: bit n-1 for signal n.
  auto mask = [&](std::string_view name) {
    const auto at = content.find(name);
    return at == std::string::npos ? ~0ull : std::stoull(content.substr(at + name.size()), nullptr, 16);
  };
  EXPECT_EQ(mask("SigIgn:\t") & (1ull << (SIGPIPE - 1)), 0u) << content;
  EXPECT_EQ(mask("SigBlk:\t") & (1ull << (SIGUSR1 - 1)), 0u) << content;
}

TEST(SpawnCommand, AMissingProgramIsALaunchError) {
  const auto result = spawn_command(Command{"/nonexistent/avorane-opener", {"x"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), error::LauncherError::launch("No such file or directory (os error 2)"));
  EXPECT_EQ(result.error().fmt(), "Le jeu n'a pas pu être lancé : No such file or directory (os error 2)");
}

}  // namespace
}  // namespace launcher_lib
