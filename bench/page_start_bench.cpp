// The page start-up benchmark (bench/run.sh page_start): under one private
// Xvfb, the time from exec to the page's first answered overview call, for
// the launcher and for a bare WebKitGTK program of ours on the same page
// (page_start_peer), rounds alternating; then the resident memory of each
// and of its web processes at that moment.
//
//   page_start_bench LAUNCHER PEER ROUNDS
//
// prints one line: "<launcher ms> <peer ms> <launcher KiB> <launcher web KiB>
// <peer KiB> <peer web KiB>", the times the best of the rounds.
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell/xvfb/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
namespace xvfb = launcher_lib::shell::xvfb;

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

// Every process below `root`.
std::vector<pid_t> descendants(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2) parent[std::stoi(name)] = ppid;
  }
  std::set<pid_t> found{root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& [pid, ppid] : parent) {
      if (found.contains(ppid) && found.insert(pid).second) grew = true;
    }
  }
  found.erase(root);
  return {found.begin(), found.end()};
}

struct Run {
  double ms = 0;
  long own_kib = 0;
  long web_kib = 0;
};

Run run_once(const std::vector<std::string>& argv, std::map<std::string, std::string> env, const char* mark) {
  const auto start = std::chrono::steady_clock::now();
  auto child = xvfb::Child::spawn(argv, env);
  if (!child) {
    std::fprintf(stderr, "page_start: %s\n", child.error().c_str());
    std::exit(1);
  }
  bool seen = false;
  while (!seen) {
    const auto line = child->read_line();
    if (!line) break;
    seen = line->find(mark) != std::string::npos;
  }
  if (!seen) {
    std::fprintf(stderr, "page_start: %s never showed \"%s\":\n%s\n", argv[0].c_str(), mark, child->transcript().c_str());
    std::exit(1);
  }
  Run run;
  run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  run.own_kib = rss_kib(child->pid());
  for (const pid_t pid : descendants(child->pid())) run.web_kib += rss_kib(pid);
  child->signal(SIGTERM);
  child->wait();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: page_start_bench LAUNCHER PEER ROUNDS\n");
    return 2;
  }
  auto server = xvfb::Server::start(1920, 1080);
  if (!server) {
    std::fprintf(stderr, "page_start: %s\n", server.error().c_str());
    return 1;
  }
  const xvfb::TempFolder home;
  std::map<std::string, std::string> env = (*server)->gui_environment();
  env["HOME"] = home.path().string();
  env["XDG_CONFIG_HOME"] = (home.path() / "config").string();
  env["XDG_DATA_HOME"] = (home.path() / "data").string();
  env["XDG_CACHE_HOME"] = (home.path() / "cache").string();
  env["XDG_RUNTIME_DIR"] = home.path().string();
  std::map<std::string, std::string> launcher_env = env;
  // The reply to the overview call is logged by the shell at debug level; the
  // update the page starts fails at once against a closed port.
  launcher_env["SPDLOG_LEVEL"] = "warn,shell=debug";
  launcher_env["AVORANE_SITE"] = "http://127.0.0.1:9";
  launcher_env["NO_COLOR"] = "1";

  const int rounds = std::max(1, std::atoi(argv[3]));
  Run best_launcher{1e30, 0, 0};
  Run best_peer{1e30, 0, 0};
  constexpr const char* kLauncherMark = "réponse à la page command=overview ok=true";
  // One unmeasured run of each first, so both find their libraries cached.
  (void)run_once({argv[1]}, launcher_env, kLauncherMark);
  (void)run_once({argv[2]}, env, "OVERVIEW");
  for (int i = 0; i < rounds; ++i) {
    const Run launcher = run_once({argv[1]}, launcher_env, kLauncherMark);
    if (launcher.ms < best_launcher.ms) best_launcher = launcher;
    const Run peer = run_once({argv[2]}, env, "OVERVIEW");
    if (peer.ms < best_peer.ms) best_peer = peer;
  }
  std::printf("%.1f %.1f %ld %ld %ld %ld\n", best_launcher.ms, best_peer.ms, best_launcher.own_kib, best_launcher.web_kib,
              best_peer.own_kib, best_peer.web_kib);
  return 0;
}
