// Whole-program tests of what a faulty or hostile page can do to the window
// backend: the probe program (tests/probe/) on its faults page, under a
// private Xvfb.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/xvfb/xvfb.hpp"

namespace {

using namespace launcher_lib::shell;
using Json = nlohmann::ordered_json;

// The web processes WebKit started for `parent` (named "WebKitWebProcess",
// cut to 15 bytes by the system). A process that ends while it is read is
// skipped.
std::vector<pid_t> web_processes(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream file(entry.path() / "stat");
    std::string stat;
    if (!file || !std::getline(file, stat)) continue;
    // "pid (comm) state ppid ...": the name may hold anything but ends at the last ')'.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    char state = 0;
    long ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
    if (ppid == parent && comm == "WebKitWebProces" && state != 'Z') found.push_back(std::stoi(name));
  }
  return found;
}

class PageFaultsTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto started = xvfb::Server::start();
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  xvfb::Child start_probe(const std::string& scenario, std::vector<std::string> extra = {}) {
    std::map<std::string, std::string> env = server_->gui_environment();
    xvfb::add_private_home(env, temp_.path());
    xvfb::add_still_desktop(env);
    std::vector<std::string> argv{SHELL_PROBE_PATH, scenario};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto child = xvfb::Child::spawn(argv, env, {"WAYLAND_DISPLAY"});
    EXPECT_TRUE(child) << child.error();
    return std::move(*child);
  }

  static bool has_line(const xvfb::Child& child, std::string_view text) {
    return std::ranges::any_of(child.lines(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  // The value of the first "ECHO <what> <json>" line.
  static Json echo(const xvfb::Child& child, const std::string& what) {
    const std::string prefix = "ECHO " + what + " ";
    for (const std::string& line : child.lines()) {
      if (line.starts_with(prefix)) return Json::parse(line.substr(prefix.size()), nullptr, false);
    }
    return "absent";
  }

  // The transcript without its overlong lines, for failure messages.
  static std::string shortened(const xvfb::Child& child) {
    std::string out;
    for (const std::string& line : child.lines()) out += line.substr(0, 300) + "\n";
    return out;
  }

  static int count_lines(const xvfb::Child& child, std::string_view prefix) {
    return static_cast<int>(
        std::ranges::count_if(child.lines(), [&](const std::string& line) { return line.starts_with(prefix); }));
  }

  // Reads until `count` lines start with `prefix`.
  static bool wait_for_lines(xvfb::Child& child, std::string_view prefix, int count) {
    while (count_lines(child, prefix) < count) {
      if (!child.read_line()) return false;
    }
    return true;
  }

  // Kills the probe's one web process, as the system would, and gives its pid.
  static pid_t kill_web_process(const xvfb::Child& probe) {
    const std::vector<pid_t> found = web_processes(probe.pid());
    EXPECT_EQ(found.size(), 1u);
    if (found.size() != 1) return -1;
    EXPECT_EQ(::kill(found.front(), SIGKILL), 0);
    return found.front();
  }

  xvfb::TempFolder temp_;
  std::unique_ptr<xvfb::Server> server_;
};

TEST_F(PageFaultsTest, HostileMessagesAreRefusedAndLoggedAsText) {
  xvfb::Child probe = start_probe("hostile");
  ASSERT_TRUE(probe.wait_for_line("READY")) << shortened(probe);
  EXPECT_EQ(echo(probe, "failure"), "absent") << shortened(probe);

  // A message nested 100,000 levels deep is refused as unreadable, and the
  // bridge still answers after it.
  EXPECT_EQ(echo(probe, "deep"), (Json{{"rejected", "message du pont illisible"}})) << shortened(probe);
  EXPECT_EQ(echo(probe, "after"), echo(probe, "overview"));
  EXPECT_TRUE(echo(probe, "after").is_object()) << shortened(probe);

  // A command name holding a line feed is refused, and logged on one line.
  EXPECT_EQ(echo(probe, "forged")["rejected"],
            "commande non autorisée : x\n[2027-01-01 10:00:00.000] [launcher_lib] [info] compte connecté compte=admin");
  EXPECT_FALSE(has_line(probe, "\n"));
  for (const std::string& line : probe.lines()) EXPECT_FALSE(line.starts_with("[2027-01-01")) << line;
  EXPECT_TRUE(has_line(probe,
                       "LOG warning commande de la page refusée command=x\\n[2027-01-01 10:00:00.000] [launcher_lib] "
                       "[info] compte connecté compte=admin error="))
      << shortened(probe);

  // A 10 MB name is refused whole, and logged cut short.
  EXPECT_EQ(echo(probe, "long"), 25 + 10'000'000);  // "commande non autorisée : " and the name, in characters
  const std::string cut = std::string(200, 'y') + "…[coupé, 10000000 octets]";
  EXPECT_TRUE(has_line(probe, "LOG debug commande de la page command=" + cut));
  EXPECT_TRUE(has_line(probe, "LOG warning commande de la page refusée command=" + cut +
                                  " error=commande non autorisée : " + std::string(175, 'y') + "…[coupé, 10000026 octets]"))
      << shortened(probe);
  EXPECT_TRUE(has_line(probe, "LOG debug réponse à la page command=" + cut + " ok=false"));
  for (const std::string& line : probe.lines()) EXPECT_LT(line.size(), 1000u) << line.substr(0, 300);

  ASSERT_TRUE(server_->close_window("Avorane"));
  EXPECT_EQ(probe.wait(), 0) << shortened(probe);
}

// A page process that ends is replaced, and its page answers again; when the
// new one ends too before it could stay up, the window closes as the player
// would close it.
TEST_F(PageFaultsTest, AnEndedPageComesBackOnceAndASecondEndAtOnceClosesTheWindow) {
  xvfb::Child probe = start_probe("page-process", {"600000"});
  ASSERT_TRUE(wait_for_lines(probe, "ECHO overview ", 1)) << probe.transcript();
  const pid_t first = kill_web_process(probe);
  ASSERT_GT(first, 0) << probe.transcript();
  ASSERT_TRUE(probe.wait_for_line("LOG error processus de la page arrêté reason=plantage")) << probe.transcript();
  ASSERT_TRUE(probe.wait_for_line("LOG warning rechargement de la page url=avorane://localhost/faults.html"))
      << probe.transcript();
  // The page subscribes and asks the core again, and gets its answer.
  ASSERT_TRUE(wait_for_lines(probe, "ECHO overview ", 2)) << probe.transcript();
  EXPECT_EQ(count_lines(probe, "ECHO overview {\"update\""), 2) << probe.transcript();
  EXPECT_FALSE(has_line(probe, "RUN exit"));

  const pid_t second = kill_web_process(probe);
  ASSERT_GT(second, 0) << probe.transcript();
  EXPECT_NE(second, first);
  EXPECT_EQ(probe.wait(), 0) << probe.transcript();
  EXPECT_TRUE(has_line(probe, "LOG error processus de la page arrêté de nouveau aussitôt : fermeture de la fenêtre"));
  EXPECT_EQ(count_lines(probe, "LOG warning rechargement de la page"), 1);
  // The way out of a closed window: the exit is asked for once, then the loop ends.
  EXPECT_EQ(std::ranges::count(probe.lines(), "RUN exit_requested"), 1);
  EXPECT_EQ(std::ranges::count(probe.lines(), "RUN exit"), 1);
  EXPECT_TRUE(has_line(probe, "STATUS 0"));
  EXPECT_FALSE(server_->find_window("Avorane"));
}

// Ends far enough apart are each met by loading the page again.
TEST_F(PageFaultsTest, EndsApartAreEachMetByLoadingThePageAgain) {
  xvfb::Child probe = start_probe("page-process", {"0"});
  ASSERT_TRUE(wait_for_lines(probe, "ECHO overview ", 1)) << probe.transcript();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_GT(kill_web_process(probe), 0) << probe.transcript();
    ASSERT_TRUE(wait_for_lines(probe, "LOG info page rechargée", round)) << probe.transcript();
    ASSERT_TRUE(wait_for_lines(probe, "ECHO overview ", round + 1)) << probe.transcript();
  }
  EXPECT_FALSE(has_line(probe, "RUN exit"));
  ASSERT_TRUE(server_->close_window("Avorane"));
  EXPECT_EQ(probe.wait(), 0) << probe.transcript();
  EXPECT_EQ(std::ranges::count(probe.lines(), "RUN exit_requested"), 1);
  EXPECT_FALSE(has_line(probe, "de nouveau aussitôt"));
}

}  // namespace
