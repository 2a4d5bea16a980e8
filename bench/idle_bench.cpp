// The window at rest (bench/run.sh idle): under one private Xvfb, the
// processor share (CPU time over wall time, in % of one core) of a program
// and of every process it started, over a stretch of wall time once the page
// has settled, for the launcher and for the bare WebKitGTK program
// (page_start_peer) on the same page:
//   sign-in  the sign-in screen, the demo site's playlist playing
//   home     the home screen of the demo player, signed in through the page
//            (the peer: the page tour's home view, the same playlist)
//   hidden   the home screen once its window is unmapped, as a window manager
//            does when it minimises it
// The demo site (avorane-demo-site) runs on 127.0.0.1:5590, the one address
// besides the site's the page's policy takes audio from.
//
//   idle_bench LAUNCHER PEER DEMO_SITE SECONDS
//
// prints one line per screen: "<screen> <launcher %> <peer %>", and on
// standard error each process's share. A process that cannot be measured
// (it ended during the stretch, or the program has no web process) fails
// the benchmark; everything started is ended on every way out.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "proc_tree.hpp"
#include "shell/xvfb/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
namespace xvfb = launcher_lib::shell::xvfb;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kTitle = "Avorane";
// The page's entrance (panels rising, the feeds coming in, the first track
// starting) is over well within this.
constexpr auto kSettle = 6s;

struct Failure {
  std::string message;
};

// A started program, ended with everything of its group when dropped.
struct Program {
  xvfb::Child child;
  explicit Program(xvfb::Child started) : child(std::move(started)) { bench::proc::end_on_exit(child.pid()); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    const pid_t pid = child.pid();
    child.signal(SIGTERM);
    child.wait(10s);
    bench::proc::forget(pid);
  }
};

std::unique_ptr<Program> start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  auto child = xvfb::Child::spawn(argv, env, {"WAYLAND_DISPLAY", "AVORANE_API", "AVORANE_BETA_ADRESSE", "AVORANE_CLIENT"});
  if (!child) throw Failure{argv[0] + " : " + child.error()};
  return std::make_unique<Program>(std::move(*child));
}

// Reads the program's output until a line holds `text` (it may have come
// already).
void wait_for(Program& program, std::string_view text, std::string_view what) {
  for (const std::string& line : program.child.lines()) {
    if (line.find(text) != std::string::npos) return;
  }
  while (const auto line = program.child.read_line()) {
    if (line->find(text) != std::string::npos) return;
  }
  throw Failure{std::string(what) + " : « " + std::string(text) + " » jamais vu :\n" + program.child.transcript()};
}

// Lets the time pass, reading the program's output meanwhile so that it
// never blocks on a full pipe.
void pass(Program& program, Clock::duration time) {
  const auto until = Clock::now() + time;
  while (Clock::now() < until) {
    program.child.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(100))));
  }
}

// The program's and its processes' CPU time over `time`, in % of one core.
double share(Program& program, Clock::duration time, const std::string& label) {
  const pid_t root = program.child.pid();
  const auto read_tree = [&] {
    std::map<pid_t, bench::proc::Stat> tree;
    std::vector<pid_t> pids = bench::proc::descendants(root);
    pids.push_back(root);
    for (const pid_t pid : pids) {
      if (auto found = bench::proc::stat(pid)) tree[pid] = std::move(*found);
    }
    return tree;
  };
  const auto before = read_tree();
  std::map<pid_t, long long> threads_before;
  for (const auto& [pid, stat] : before) {
    for (const auto& thread : bench::proc::threads(pid)) threads_before[thread.pid] = thread.cpu_ticks;
  }
  const auto start = Clock::now();
  if (!before.contains(root)) throw Failure{label + " : le programme s'est arrêté avant la mesure"};
  if (before.size() < 2) throw Failure{label + " : aucun processus de la page sous le programme"};
  pass(program, time);
  const auto after = read_tree();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double tick = 1.0 / static_cast<double>(bench::proc::ticks_per_second());
  // The busiest threads, for whoever looks for where the time goes.
  std::string busiest;
  for (const auto& [pid, stat] : after) {
    for (const auto& thread : bench::proc::threads(pid)) {
      const auto first = threads_before.find(thread.pid);
      const long long ticks = thread.cpu_ticks - (first != threads_before.end() ? first->second : 0);
      const double percent = 100.0 * static_cast<double>(ticks) * tick / wall;
      if (percent < 5) continue;
      char part[128];
      std::snprintf(part, sizeof part, "%s%s/%s %.1f %%", busiest.empty() ? "" : ", ", stat.name.c_str(), thread.name.c_str(),
                    percent);
      busiest += part;
    }
  }
  double total = 0;
  std::string detail;
  for (const auto& [pid, end] : after) {
    const auto first = before.find(pid);
    const long long ticks = end.cpu_ticks - (first != before.end() ? first->second.cpu_ticks : 0);
    const double percent = 100.0 * static_cast<double>(ticks) * tick / wall;
    total += percent;
    char part[128];
    std::snprintf(part, sizeof part, "%s%s %.1f %%", detail.empty() ? "" : ", ", end.name.c_str(), percent);
    detail += part;
  }
  for (const auto& [pid, stat] : before) {
    if (!after.contains(pid)) {
      throw Failure{label + " : le processus " + std::to_string(pid) + " (" + stat.name + ") s'est arrêté pendant la mesure"};
    }
  }
  std::fprintf(stderr, "idle: %s: %.1f %% (%s)%s%s\n", label.c_str(), total, detail.c_str(),
               busiest.empty() ? "" : "; threads over 5 %: ", busiest.c_str());
  return total;
}

struct Figures {
  double sign_in = 0;
  double home = 0;
  double hidden = 0;
};

int run(char** argv) {
  const std::string launcher = argv[1];
  const std::string peer = argv[2];
  const std::string demo_site = argv[3];
  const auto stretch = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::atof(argv[4])));

  auto server = xvfb::Server::start(1920, 1080);
  if (!server) throw Failure{server.error()};
  bench::proc::end_on_exit((*server)->pid());
  const xvfb::TempFolder temp;

  std::map<std::string, std::string> env = (*server)->gui_environment();
  env["NO_COLOR"] = "1";
  // The address may be held for a while by a demo test running beside.
  std::unique_ptr<Program> site;
  std::string site_url;
  for (int attempt = 0; attempt < 30 && site_url.empty(); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(2s);
    site = start({demo_site, "--port", "5590"}, env);
    while (const auto line = site->child.read_line()) {
      if (line->starts_with("http")) {
        site_url = *line;
        break;
      }
    }
  }
  if (site_url.empty()) throw Failure{"le site de démonstration n'a pas démarré :\n" + site->child.transcript()};

  // The sound goes to a sound server of the benchmark's own whose one device
  // takes the samples at the pace of a sound card and drops them. (ALSA's
  // null device takes them as fast as they come: every track would end
  // within milliseconds and the page would start the next one at once.)
  const fs::path sound_folder = temp.path() / "son";
  fs::create_directories(sound_folder);
  fs::permissions(sound_folder, fs::perms::owner_all);
  const fs::path sound_socket = sound_folder / "native";
  std::map<std::string, std::string> sound_env = env;
  sound_env["HOME"] = sound_folder.string();
  sound_env["XDG_RUNTIME_DIR"] = sound_folder.string();
  sound_env["XDG_CONFIG_HOME"] = (sound_folder / "config").string();
  auto sound = start(
      {"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no", "--disallow-exit", "--log-target=stderr",
       "--log-level=error", "--load=module-native-protocol-unix auth-anonymous=1 socket=" + sound_socket.string(),
       "--load=module-null-sink sink_name=bench"},
      sound_env);
  for (int attempt = 0; attempt < 100 && !fs::exists(sound_socket); ++attempt) pass(*sound, 50ms);
  if (!fs::exists(sound_socket)) throw Failure{"le serveur de son n'a pas démarré :\n" + sound->child.transcript()};

  const auto home_for = [&](const std::string& name) {
    std::map<std::string, std::string> with = env;
    xvfb::add_private_home(with, temp.path() / name);
    with["PULSE_SERVER"] = "unix:" + sound_socket.string();
    return with;
  };
  // How many times the page's sound stopped so far (a track ended, or the
  // playback failed and was started again).
  const auto stops = [](Program& program) {
    return std::ranges::count_if(program.child.lines(),
                                 [](const std::string& line) { return line.ends_with("la page ne joue plus de son"); });
  };
  const auto window = [&](const std::string& label) {
    const auto found = (*server)->wait_for_window(kTitle);
    if (!found) throw Failure{label + " : pas de fenêtre « Avorane »"};
    return *found;
  };

  Figures ours;
  Figures bare;
  {
    auto with = home_for("launcher");
    with["AVORANE_SITE"] = site_url;
    // The update the page starts fails at once against a closed port.
    with["AVORANE_JEU"] = "http://127.0.0.1:9";
    with["SPDLOG_LEVEL"] = "info,shell=debug";
    auto program = start({launcher}, with);
    wait_for(*program, "réponse à la page command=restore ok=true", "lanceur");
    const auto shown = window("lanceur");
    pass(*program, kSettle);
    ours.sign_in = share(*program, stretch, "lanceur, connexion");

    // Signed in through the page, as a player does: the name field has the
    // focus, the keys go to the window under the pointer.
    if (!(*server)->move_pointer(shown.x + 300, shown.y + 300) || !(*server)->type("demo\tavorane-demo\n")) {
      throw Failure{"lanceur : saisie impossible"};
    }
    wait_for(*program, "compte connecté compte=Demo", "lanceur");
    wait_for(*program, "la page joue du son", "lanceur");
    pass(*program, kSettle);
    const auto stops_before = stops(*program);
    ours.home = share(*program, stretch, "lanceur, accueil");
    std::fprintf(stderr, "idle: lanceur, accueil: le son s'est arrêté %td fois pendant la mesure\n",
                 stops(*program) - stops_before);

    if (auto hidden = (*server)->unmap_window(kTitle); !hidden) throw Failure{hidden.error()};
    pass(*program, kSettle);
    ours.hidden = share(*program, stretch, "lanceur, accueil caché");
  }
  {
    auto program = start({peer, "sign-in"}, home_for("peer-sign-in"));
    wait_for(*program, "OVERVIEW", "programme nu");
    window("programme nu");
    pass(*program, kSettle);
    bare.sign_in = share(*program, stretch, "programme nu, connexion");
  }
  {
    auto program = start({peer, "home"}, home_for("peer-home"));
    wait_for(*program, "OVERVIEW", "programme nu");
    window("programme nu");
    wait_for(*program, "PLAYING", "programme nu");
    pass(*program, kSettle);
    bare.home = share(*program, stretch, "programme nu, accueil");
    if (auto hidden = (*server)->unmap_window(kTitle); !hidden) throw Failure{hidden.error()};
    pass(*program, kSettle);
    bare.hidden = share(*program, stretch, "programme nu, accueil caché");
  }
  std::printf("sign-in %.1f %.1f\nhome %.1f %.1f\nhidden %.1f %.1f\n", ours.sign_in, bare.sign_in, ours.home, bare.home,
              ours.hidden, bare.hidden);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: idle_bench LAUNCHER PEER DEMO_SITE SECONDS\n");
    return 2;
  }
  // Whatever fails, the stack unwinds: the programs started, the site and
  // the X server end with it.
  try {
    return run(argv);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "idle: %s\n", failure.message.c_str());
  } catch (const std::exception& error) { std::fprintf(stderr, "idle: %s\n", error.what()); }
  return 1;
}
