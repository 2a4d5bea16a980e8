// The benchmarks' reading of /proc, on processes that end while they are read.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "proc_tree.hpp"

namespace {

// A child that sleeps until it is killed.
pid_t sleeper() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::pause();
    ::_exit(0);
  }
  return pid;
}

void end(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(ProcTree, ReadsTheStatAndTheTreeOfALiveProcess) {
  const pid_t child = sleeper();
  ASSERT_GT(child, 0);
  const auto stat = bench::proc::stat(child);
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->pid, child);
  EXPECT_EQ(stat->ppid, ::getpid());
  EXPECT_GE(stat->cpu_ticks, 0);
  EXPECT_TRUE(bench::proc::rss_kib(child));
  const auto below = bench::proc::descendants(::getpid());
  EXPECT_NE(std::ranges::find(below, child), below.end());
  end(child);
}

TEST(ProcTree, AProcessThatEndsWhileItIsReadGivesNothing) {
  const pid_t child = sleeper();
  ASSERT_GT(child, 0);
  const std::string path = "/proc/" + std::to_string(child) + "/stat";
  // Opened while the process runs, read once it has ended and been reaped:
  // the kernel answers the read with ESRCH.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  end(child);
  EXPECT_FALSE(bench::proc::read_fd(fd));
  ::close(fd);
  // Ended before the open.
  EXPECT_FALSE(bench::proc::read(path));
  EXPECT_FALSE(bench::proc::stat(child));
  EXPECT_FALSE(bench::proc::rss_kib(child));
  const auto below = bench::proc::descendants(::getpid());
  EXPECT_EQ(std::ranges::find(below, child), below.end());
}

}  // namespace
