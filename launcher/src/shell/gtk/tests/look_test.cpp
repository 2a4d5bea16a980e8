// The launcher's page in the real window under Xvfb, in each screen and
// dialog of ui-tests/tour.js (the views the Chromium test looks at, with the
// same answers), in the three languages and once at a device scale of 2: no
// text overflows its box, and each view is kept as a screenshot under
// AVORANE_SCREENSHOT_DIR when it is set.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "shell/xvfb/xvfb.hpp"

namespace {

using namespace launcher_lib::shell;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr int kWidth = 1200;
constexpr int kHeight = 700;

struct Look {
  const char* language;
  int scale;
};

void PrintTo(const Look& look, std::ostream* out) { *out << look.language << " x" << look.scale; }

class LookTest : public ::testing::TestWithParam<Look> {};

// The rest of a line after its first `count` words.
std::string after_words(const std::string& line, int count) {
  std::size_t at = 0;
  for (int i = 0; i < count && at != std::string::npos; ++i) {
    at = line.find(' ', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? std::string() : line.substr(at);
}

std::string word(const std::string& line, int index) {
  const std::string rest = after_words(line, index);
  return rest.substr(0, rest.find(' '));
}

TEST_P(LookTest, NoTextOverflowsInAnyView) {
#ifdef AVORANE_TOUR_ELSEWHERE
  GTEST_SKIP() << "la tournée des vues ne tourne que dans le build RelWithDebInfo (ni en Release ni sous les "
                  "sanitiseurs) : WebKitGTK dessine en logiciel sous Xvfb, trop lentement pour la refaire dans chaque "
                  "build de la CI";
#endif
  const Look look = GetParam();
  // Room for the window at its size in device pixels.
  auto server = xvfb::Server::start(1920 * look.scale, 1080 * look.scale);
  ASSERT_TRUE(server) << server.error();
  xvfb::TempFolder temp;
  std::map<std::string, std::string> env = (*server)->gui_environment();
  xvfb::add_private_home(env, temp.path());
  xvfb::add_still_desktop(env);
  env["GDK_SCALE"] = std::to_string(look.scale);
  auto probe = xvfb::Child::spawn({SHELL_PROBE_PATH, "tour", look.language}, env, {"WAYLAND_DISPLAY", "GDK_DPI_SCALE"});
  ASSERT_TRUE(probe) << probe.error();

  const fs::path folder = xvfb::screenshot_folder(temp.path());
  const std::string suffix = std::string("-") + look.language + (look.scale == 1 ? "" : "@" + std::to_string(look.scale) + "x");

  std::optional<xvfb::WindowInfo> window;
  std::vector<std::string> problems;
  int views = 0;
  bool done = false;
  while (!done) {
    const auto line = probe->read_line();
    ASSERT_TRUE(line) << probe->transcript();
    ASSERT_FALSE(line->starts_with("TOUR-FAILED")) << probe->transcript();
    if (!line->starts_with("AIM ") && !line->starts_with("VIEW ") && !line->starts_with("OVERFLOWS ")) {
      done = *line == "DONE";
      continue;
    }
    if (!window) {
      window = (*server)->wait_for_window("Avorane");
      ASSERT_TRUE(window) << probe->transcript();
      EXPECT_EQ(window->width, kWidth * look.scale);
      EXPECT_EQ(window->height, kHeight * look.scale);
    }
    if (line->starts_with("AIM ")) {
      // A click where a player would click, through the X server.
      ASSERT_TRUE((*server)->click(window->x + std::stoi(word(*line, 1)), window->y + std::stoi(word(*line, 2))));
      ASSERT_TRUE(probe->write_line("clicked"));
    } else if (line->starts_with("VIEW ")) {
      const std::string name = word(*line, 1);
      // Drawn once the page's night sky is painted (the window is light
      // before) and its pixels stay still.
      EXPECT_TRUE((*server)->wait_for_dark(window->x + window->width / 2, window->y + 4 * look.scale)) << name;
      EXPECT_TRUE((*server)->wait_until_still(*window)) << name;
      auto taken = (*server)->screenshot(folder / (name + suffix + ".png"), *window);
      EXPECT_TRUE(taken) << taken.error();
      ASSERT_TRUE(probe->write_line("look"));
      ++views;
    } else {
      const Json found = Json::parse(after_words(*line, 2), nullptr, false);
      ASSERT_TRUE(found.is_array()) << *line;
      for (const Json& text : found) problems.push_back(word(*line, 1) + ": " + text.get<std::string>());
    }
  }
  EXPECT_GT(views, 0);
  EXPECT_EQ(problems, std::vector<std::string>{}) << "textes qui débordent";
  ASSERT_TRUE(probe->write_line("exit"));
  EXPECT_EQ(probe->wait(), 0) << probe->transcript();
}

INSTANTIATE_TEST_SUITE_P(Views, LookTest, ::testing::Values(Look{"fr", 1}, Look{"en", 1}, Look{"es", 1}, Look{"fr", 2}),
                         [](const ::testing::TestParamInfo<Look>& shown) {
                           return std::string(shown.param.language) + (shown.param.scale == 1 ? "" : "_scale2");
                         });

}  // namespace
