// A stand-in for the new launcher in the hand-over tests. It is copied into a
// fake application bundle as Name.app/Contents/MacOS/prog and started by the
// hand-over, which gives it the path of that program as argv[0].
//
// Environment:
//   AVORANE_FAKE_LAUNCHER_MODE     what to do (below)
//   AVORANE_FAKE_LAUNCHER_RECORD   a file it writes first (whole, by rename):
//                                  "pid N", one "arg A" per argument, one
//                                  "fd N" per descriptor open at start
// Once it has done its part it waits until "<record>.stop" exists (at most
// 60 s) and exits 0; it is killed with its parent.
//
// Modes:
//   signal        write the start signal Name.app.demarre and wait
//   signal-clean  what a real new launcher does: write the signal, delete
//                 Name.app.ancien, delete the signal, all at once; then wait
//   flash         write the signal and delete it at once (Name.app.ancien
//                 left alone); then wait
//   flash-exit    the same, then exit 0 at once
//   exit          exit 3 at once
//   hang          never signal; wait
//   late:N        write the signal after N ms; then wait
//   break-old     turn Name.app.ancien into a plain file (in one atomic
//                 exchange), then exit 3
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::vector<int> open_descriptors() {
  std::vector<int> out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return out;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) out.push_back(fd);
  }
  ::closedir(dir);
  return out;
}

void write_record(const std::string& path, int argc, char** argv, const std::vector<int>& fds) {
  if (path.empty()) return;
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << "pid " << ::getpid() << '\n';
    for (int i = 0; i < argc; ++i) out << "arg " << argv[i] << '\n';
    for (const int fd : fds) out << "fd " << fd << '\n';
  }
  std::rename(temp.c_str(), path.c_str());
}

bool touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

int wait_for_stop(const std::string& record) {
  const fs::path stop = record + ".stop";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::error_code ec;
  while (!fs::exists(stop, ec) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Never outlive the test that started us.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const std::vector<int> fds = open_descriptors();
  const std::string record = env("AVORANE_FAKE_LAUNCHER_RECORD");
  const std::string mode = env("AVORANE_FAKE_LAUNCHER_MODE");
  write_record(record, argc, argv, fds);
  if (argc < 1) return 2;

  // argv[0] is .../Name.app/Contents/MacOS/prog.
  const fs::path app = fs::path(argv[0]).parent_path().parent_path().parent_path();
  const std::string signal = app.native() + ".demarre";
  const std::string old = app.native() + ".ancien";
  std::error_code ec;

  if (mode == "signal") {
    touch(signal);
  } else if (mode == "signal-clean") {
    touch(signal);
    fs::remove_all(old, ec);
    ::unlink(signal.c_str());
  } else if (mode == "flash" || mode == "flash-exit") {
    touch(signal);
    ::unlink(signal.c_str());
    if (mode == "flash-exit") return 0;
  } else if (mode == "exit") {
    return 3;
  } else if (mode == "hang") {
  } else if (mode.starts_with("late:")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(mode.c_str() + 5)));
    touch(signal);
  } else if (mode == "break-old") {
    const std::string plain = app.native() + ".plain";
    touch(plain);
    ::renameat2(AT_FDCWD, plain.c_str(), AT_FDCWD, old.c_str(), RENAME_EXCHANGE);
    fs::remove_all(plain, ec);  // the old folder, now under the other name
    return 3;
  } else {
    std::fprintf(stderr, "fake launcher: unknown mode '%s'\n", mode.c_str());
    return 2;
  }
  return wait_for_stop(record);
}
