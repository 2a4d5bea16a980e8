// What the benchmarks that run whole programs share: reading a process tree
// in /proc, where any process may end while it is read, and ending what a
// benchmark started on every way out, a signal included.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace bench::proc {

// One line of /proc/<pid>/stat, the fields the benchmarks use.
struct Stat {
  pid_t pid = 0;
  pid_t ppid = 0;
  std::string name;         // the command's name, as the kernel keeps it
  long long cpu_ticks = 0;  // user and system time, in clock ticks
};

// The whole of a file of /proc; nothing when it cannot be read (the
// process has ended meanwhile, or the file is not there).
std::optional<std::string> read(const std::string& path);
// The same from a descriptor already open on such a file (not closed here).
std::optional<std::string> read_fd(int fd);

// The process's stat line, or nothing once it has ended.
std::optional<Stat> stat(pid_t pid);
// Its resident memory in KiB, or nothing once it has ended.
std::optional<long> rss_kib(pid_t pid);

// Every process below `root` at this moment (children, their children...);
// processes that end while the tree is read are left out.
std::vector<pid_t> descendants(pid_t root);

// The threads of a process (pid: the thread's id), as their stat lines
// give them; nothing for a process that has ended.
std::vector<Stat> threads(pid_t pid);

// Clock ticks per second of the CPU times in Stat.
long ticks_per_second();

// Ends every process group given to end_on_exit (SIGKILL) when this program
// is ended by SIGINT, SIGTERM or SIGHUP, then exits with 128 + the signal.
// The handlers are set on the first call.
void end_on_exit(pid_t group);
// Takes a group back from that list once it has been ended and reaped.
void forget(pid_t group);

}  // namespace bench::proc
