/*
 * Takes snapshots of processes from /proc and kills registered process groups when a signal ends
 * the program. The /proc half funnels through read and read_fd: stat and threads hand the text to
 * one parser, and descendants builds its tree from stat. A process that vanishes midway yields an
 * empty optional or is skipped, so no lookup assumes that a listed pid still exists. The signal
 * half shares a fixed table of atomic slots between end_on_exit, forget and the handler, with 0
 * marking a free slot.
 */
#include "proc_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace bench::proc {

std::optional<std::string> read(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto text = read_fd(fd);
  ::close(fd);
  return text;
}

// Reads until end of file instead of asking for a size first, since /proc makes its text on
// demand. If a later read fails, the part already gathered is dropped.
std::optional<std::string> read_fd(int fd) {
  std::string text;
  std::array<char, 4096> buffer{};
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;  // ESRCH: the process ended after the open
    if (got == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return text;
}

namespace {

std::optional<Stat> parse_stat(pid_t pid, const std::string& text) {
  // "pid (name) state ppid ...": the name may hold spaces and parentheses.
  const auto open = text.find('(');
  // Searching from the end keeps a name with parentheses whole: "12 (a) b) S 1" has its last ')'
  // at 8 and gives "a) b".
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  Stat out;
  out.pid = pid;
  out.name = text.substr(open + 1, close - open - 1);
  char state = 0;
  int ppid = 0;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  // Fields 3 (state), 4 (ppid), then 14 (utime) and 15 (stime).
  if (std::sscanf(text.c_str() + close + 1, " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state, &ppid, &utime,
                  &stime) != 4) {
    return std::nullopt;
  }
  out.ppid = ppid;
  out.cpu_ticks = static_cast<long long>(utime + stime);
  return out;
}

}  // namespace

std::optional<Stat> stat(pid_t pid) {
  const auto text = read("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  return parse_stat(pid, *text);
}

std::vector<Stat> threads(pid_t pid) {
  std::vector<Stat> out;
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = ::opendir(folder.c_str()); dir != nullptr) {
    while (const dirent* entry = ::readdir(dir)) {
      if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
      const pid_t tid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
      // A thread may end between the listing and this read; it is then left out and the others are
      // kept.
      if (const auto text = read(folder + "/" + entry->d_name + "/stat")) {
        if (auto found = parse_stat(tid, *text)) out.push_back(std::move(*found));
      }
    }
    ::closedir(dir);
  }
  return out;
}

std::optional<long> rss_kib(pid_t pid) {
  const auto text = read("/proc/" + std::to_string(pid) + "/status");
  if (!text) return std::nullopt;
  const auto at = text->find("\nVmRSS:");
  if (at == std::string::npos) return 0L;  // a zombie has no memory left
  // The 7 skips "\nVmRSS:"; strtol passes over the blanks and stops at the unit.
  return std::strtol(text->c_str() + at + 7, nullptr, 10);
}

std::vector<pid_t> descendants(pid_t root) {
  std::map<pid_t, pid_t> parent;
  if (DIR* dir = ::opendir("/proc"); dir != nullptr) {
    while (const dirent* entry = ::readdir(dir)) {
      if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
      const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
      if (const auto found = stat(pid)) parent[pid] = found->ppid;
    }
    ::closedir(dir);
  }
  std::set<pid_t> found{root};
  bool grew = true;
  // The map runs in pid order, and a child can have a lower pid than its parent, so one pass may
  // not do. With root 1 and parents 5→9, 9→1, the first pass adds 9, the second 5, and the third
  // adds nothing and ends the loop.
  while (grew) {
    grew = false;
    for (const auto& [pid, ppid] : parent) {
      if (found.contains(ppid) && found.insert(pid).second) grew = true;
    }
  }
  found.erase(root);
  return {found.begin(), found.end()};
}

long ticks_per_second() { return ::sysconf(_SC_CLK_TCK); }

namespace {

constexpr std::size_t kMaxGroups = 64;
std::array<std::atomic<pid_t>, kMaxGroups> groups{};

// Runs as a signal handler, hence only atomic loads, kill and _exit. The negated pid addresses the
// whole group; SIGINT (2) exits with 130.
void end_groups(int number) {
  for (auto& group : groups) {
    if (const pid_t pid = group.load(); pid > 0) ::kill(-pid, SIGKILL);
  }
  ::_exit(128 + number);
}

}  // namespace

void end_on_exit(pid_t group) {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = end_groups;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(number, &action, nullptr);
    return true;
  }();
  (void)installed;
  for (auto& slot : groups) {
    // Reset for each slot, because a failed exchange overwrites it with the slot's current value.
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, group)) return;
  }
}

// Clears one matching slot per call, so a group registered twice needs two calls. A stale entry
// would stay a target for the handler even if the system reused its id.
void forget(pid_t group) {
  for (auto& slot : groups) {
    pid_t expected = group;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

}  // namespace bench::proc
