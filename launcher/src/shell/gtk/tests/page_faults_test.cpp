// Whole-program tests of what a faulty or hostile page can do to the window
// backend: the probe program (tests/probe/) on its faults page, under a
// private Xvfb.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/xvfb/xvfb.hpp"

namespace {

using namespace launcher_lib::shell;
using Json = nlohmann::ordered_json;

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
  EXPECT_TRUE(has_line(probe, "LOG warning commande de la page refusée command=x\\n[2027-01-01 10:00:00.000] [launcher_lib] "
                              "[info] compte connecté compte=admin error="))
      << shortened(probe);

  // A 10 MB name is refused whole, and logged cut short.
  EXPECT_EQ(echo(probe, "long"), 25 + 10'000'000);  // "commande non autorisée : " and the name, in characters
  const std::string cut = std::string(200, 'y') + "…[coupé, 10000000 octets]";
  EXPECT_TRUE(has_line(probe, "LOG debug commande de la page command=" + cut));
  EXPECT_TRUE(has_line(probe, "LOG warning commande de la page refusée command=" + cut + " error=commande non autorisée : " +
                                  std::string(175, 'y') + "…[coupé, 10000026 octets]"))
      << shortened(probe);
  EXPECT_TRUE(has_line(probe, "LOG debug réponse à la page command=" + cut + " ok=false"));
  for (const std::string& line : probe.lines()) EXPECT_LT(line.size(), 1000u) << line.substr(0, 300);

  ASSERT_TRUE(server_->close_window("Avorane"));
  EXPECT_EQ(probe.wait(), 0) << shortened(probe);
}

}  // namespace
