// Whole-program tests: the launcher under a private X server, its API a test
// server on the loopback interface.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/xvfb/xvfb.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_server.hpp"

namespace {

namespace fs = std::filesystem;
namespace xvfb = launcher_lib::shell::xvfb;
namespace handlers = launcher_lib::testing::handlers;

class ProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto started = xvfb::Server::start();
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    api_.fallback(handlers::reply(204, ""));
  }

  // The program with a window on the private display and a home of its own.
  xvfb::Child start(const std::string& program, std::map<std::string, std::string> extra) {
    std::map<std::string, std::string> env = server_->gui_environment();
    xvfb::add_private_home(env, temp_.path());
    env["SPDLOG_LEVEL"] = "debug";
    env["NO_COLOR"] = "1";
    env["AVORANE_SITE"] = api_.url("/site");
    env["AVORANE_BETA_API"] = api_.url("/beta");
    // The page starts an update at once: keep it off the API server, on a
    // port where nothing listens.
    env["AVORANE_JEU"] = "http://127.0.0.1:9";
    for (auto& [name, value] : extra) env[name] = std::move(value);
    auto child =
        xvfb::Child::spawn({program}, env, {"WAYLAND_DISPLAY", "AVORANE_INSTALL", "AVORANE_API", "AVORANE_BETA_ADRESSE"});
    EXPECT_TRUE(child) << child.error();
    return std::move(*child);
  }

  // Reads the output until a line holds `text` (log lines begin with their time).
  static bool wait_for_text(xvfb::Child& child, std::string_view text) {
    while (auto line = child.read_line())
      if (line->find(text) != std::string::npos) return true;
    return false;
  }

  // Whether the running process ignores `signal` (its "SigIgn" mask in /proc).
  static bool ignores_signal(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("SigIgn:")) return ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0;
    }
    ADD_FAILURE() << "no SigIgn line for process " << pid;
    return false;
  }

  static std::size_t count_lines(const xvfb::Child& child, std::string_view text) {
    std::size_t n = 0;
    for (const std::string& line : child.lines()) n += line.find(text) != std::string::npos;
    return n;
  }

  // The sign-outs the API heard; the page's start-up reads the feeds from
  // the same server meanwhile.
  std::vector<launcher_lib::testing::LoggedRequest> sign_outs() const {
    std::vector<launcher_lib::testing::LoggedRequest> out;
    for (auto& request : api_.requests())
      if (request.path.ends_with("/api/lanceur/deconnexion")) out.push_back(std::move(request));
    return out;
  }

  static constexpr std::string_view kOverviewAnswered = "réponse à la page command=overview ok=true";

  launcher_lib::testing::TempDir temp_{"avorane-program"};
  launcher_lib::testing::TestServer api_;
  std::unique_ptr<xvfb::Server> server_;
};

TEST_F(ProgramTest, TheWindowOpensOnThePlaceholderPageWhichGetsItsOverview) {
  auto launcher = start(AVORANE_LAUNCHER_PATH, {});
  ASSERT_TRUE(wait_for_text(launcher, kOverviewAnswered)) << launcher.transcript();
  const auto window = server_->wait_for_window("Avorane");
  ASSERT_TRUE(window) << launcher.transcript();
  // A write to a closed pipe is an error of that write, never the process's end.
  EXPECT_TRUE(ignores_signal(launcher.pid(), SIGPIPE));
  EXPECT_EQ(window->width, 1200);
  EXPECT_EQ(window->height, 700);
  EXPECT_FALSE(window->decorated);
  EXPECT_FALSE(window->resizable);
  // Centred on the 1920 by 1080 screen.
  EXPECT_EQ(window->x, (server_->width() - 1200) / 2);
  EXPECT_EQ(window->y, (server_->height() - 700) / 2);

  ASSERT_TRUE(server_->close_window("Avorane"));
  EXPECT_EQ(launcher.wait(), 0) << launcher.transcript();
  // Started outside an application folder: said once, and no session to end.
  EXPECT_EQ(count_lines(launcher, "lanceur hors de son application : pas de mise à jour automatique"), 1u);
  EXPECT_EQ(sign_outs().size(), 0u);
}

TEST_F(ProgramTest, AnInvalidSiteAddressFailsTheSetUpWithoutAWindow) {
  auto launcher = start(AVORANE_LAUNCHER_PATH, {{"AVORANE_SITE", " ftp://avorane.test/ "}});
  const int status = launcher.wait();
  EXPECT_NE(status, 0) << launcher.transcript();
  EXPECT_EQ(count_lines(launcher, "Réglages du lanceur invalides : adresse du site invalide : ftp://avorane.test"), 1u)
      << launcher.transcript();
  EXPECT_FALSE(server_->find_window("Avorane"));
  EXPECT_EQ(count_lines(launcher, "ouverture de la page"), 0u) << launcher.transcript();
}

TEST_F(ProgramTest, ClosingTheWindowSignsOutBothSessions) {
  auto launcher =
      start(SESSION_PROBE_PATH, {{"AVORANE_TEST_SESSION", "jeton-principal"}, {"AVORANE_TEST_BETA_SESSION", "jeton-beta"}});
  ASSERT_TRUE(wait_for_text(launcher, kOverviewAnswered)) << launcher.transcript();
  ASSERT_TRUE(server_->wait_for_window("Avorane"));
  EXPECT_EQ(sign_outs().size(), 0u);

  ASSERT_TRUE(server_->close_window("Avorane"));
  EXPECT_EQ(launcher.wait(), 0) << launcher.transcript();
  const auto requests = sign_outs();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/site/api/lanceur/deconnexion");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer jeton-principal");
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[1].path, "/beta/api/lanceur/deconnexion");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer jeton-beta");
  // The tokens are never written to the log.
  EXPECT_EQ(count_lines(launcher, "jeton-"), 0u) << launcher.transcript();
}

TEST_F(ProgramTest, AStopSignalClosesTheWindowAndSignsOutBothSessions) {
  const std::pair<int, const char*> signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}};
  for (const auto& [signal, name] : signals) {
    SCOPED_TRACE(name);
    api_.clear_log();
    auto launcher =
        start(SESSION_PROBE_PATH, {{"AVORANE_TEST_SESSION", "jeton-principal"}, {"AVORANE_TEST_BETA_SESSION", "jeton-beta"}});
    ASSERT_TRUE(wait_for_text(launcher, kOverviewAnswered)) << launcher.transcript();
    ASSERT_TRUE(server_->wait_for_window("Avorane"));

    ASSERT_TRUE(launcher.signal(signal));
    EXPECT_EQ(launcher.wait(), 0) << launcher.transcript();
    const auto requests = sign_outs();
    ASSERT_EQ(requests.size(), 2u) << launcher.transcript();
    EXPECT_EQ(requests[0].path, "/site/api/lanceur/deconnexion");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer jeton-principal");
    EXPECT_EQ(requests[1].path, "/beta/api/lanceur/deconnexion");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer jeton-beta");
    EXPECT_EQ(count_lines(launcher, std::string("signal reçu : fermeture du lanceur signal=") + name), 1u)
        << launcher.transcript();
    EXPECT_EQ(count_lines(launcher, "jeton-"), 0u) << launcher.transcript();
    EXPECT_FALSE(server_->find_window("Avorane"));
  }
}

TEST_F(ProgramTest, ASecondStopSignalDuringTheSignOutEndsTheProcess) {
  api_.route("/site/api/lanceur/deconnexion", handlers::no_reply());
  auto launcher = start(SESSION_PROBE_PATH, {{"AVORANE_TEST_SESSION", "jeton-principal"}});
  ASSERT_TRUE(wait_for_text(launcher, kOverviewAnswered)) << launcher.transcript();
  ASSERT_TRUE(server_->wait_for_window("Avorane"));
  ASSERT_TRUE(launcher.signal(SIGTERM));
  // The loop has ended and the sign-out waits for the silent site.
  for (int i = 0; i < 3000 && sign_outs().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(sign_outs().size(), 1u) << launcher.transcript();
  ASSERT_TRUE(launcher.signal(SIGTERM));
  EXPECT_EQ(launcher.wait(), 128 + SIGTERM) << launcher.transcript();
}

}  // namespace
