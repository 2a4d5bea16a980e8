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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "proc_tree.hpp"
#include "shell/xvfb/xvfb.hpp"

namespace {

namespace xvfb = launcher_lib::shell::xvfb;

struct Run {
  double ms = 0;
  long own_kib = 0;
  long web_kib = 0;
};

std::expected<Run, std::string> run_once(const std::vector<std::string>& argv, std::map<std::string, std::string> env,
                                         const char* mark) {
  const auto start = std::chrono::steady_clock::now();
  auto child = xvfb::Child::spawn(argv, env);
  if (!child) return std::unexpected(child.error());
  bench::proc::end_on_exit(child->pid());
  bool seen = false;
  while (!seen) {
    const auto line = child->read_line();
    if (!line) break;
    seen = line->find(mark) != std::string::npos;
  }
  if (!seen) {
    bench::proc::forget(child->pid());
    return std::unexpected(argv[0] + " never showed \"" + mark + "\":\n" + child->transcript());
  }
  Run run;
  run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // A web process that ends meanwhile is left out of the sum.
  run.own_kib = bench::proc::rss_kib(child->pid()).value_or(0);
  for (const pid_t pid : bench::proc::descendants(child->pid())) run.web_kib += bench::proc::rss_kib(pid).value_or(0);
  child->signal(SIGTERM);
  child->wait();
  bench::proc::forget(child->pid());
  return run;
}

int run(char** argv) {
  auto server = xvfb::Server::start(1920, 1080);
  if (!server) {
    std::fprintf(stderr, "page_start: %s\n", server.error().c_str());
    return 1;
  }
  bench::proc::end_on_exit((*server)->pid());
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
  const auto measure = [&](const std::vector<std::string>& program, const std::map<std::string, std::string>& with,
                           const char* mark, Run* best) {
    const auto done = run_once(program, with, mark);
    if (!done) {
      std::fprintf(stderr, "page_start: %s\n", done.error().c_str());
      return false;
    }
    if (best != nullptr && done->ms < best->ms) *best = *done;
    return true;
  };
  // One unmeasured run of each first, so both find their libraries cached.
  if (!measure({argv[1]}, launcher_env, kLauncherMark, nullptr) || !measure({argv[2]}, env, "OVERVIEW", nullptr)) return 1;
  for (int i = 0; i < rounds; ++i) {
    if (!measure({argv[1]}, launcher_env, kLauncherMark, &best_launcher) || !measure({argv[2]}, env, "OVERVIEW", &best_peer)) {
      return 1;
    }
  }
  std::printf("%.1f %.1f %ld %ld %ld %ld\n", best_launcher.ms, best_peer.ms, best_launcher.own_kib, best_launcher.web_kib,
              best_peer.own_kib, best_peer.web_kib);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: page_start_bench LAUNCHER PEER ROUNDS\n");
    return 2;
  }
  // Whatever fails, the stack unwinds: the programs started and the X
  // server end with it.
  try {
    return run(argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "page_start: %s\n", error.what());
    return 1;
  }
}
