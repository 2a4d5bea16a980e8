// Whole-program tests of the window backend: the probe program (tests/probe/)
// runs under a private Xvfb and reports what the page and the shell did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/rendering.hpp"
#include "shell/xvfb/xvfb.hpp"

namespace {

using namespace launcher_lib::shell;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr int kWidth = 1200;
constexpr int kHeight = 700;

class WindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto started = xvfb::Server::start(kScreenWidth, kScreenHeight);
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  xvfb::Child start_probe(const std::string& scenario, bool with_display = true, std::vector<std::string> extra = {},
                          const std::map<std::string, std::string>& locale = {}, std::vector<std::string> unset_too = {}) {
    std::map<std::string, std::string> env;
    std::vector<std::string> unset{"WAYLAND_DISPLAY"};
    unset.insert(unset.end(), unset_too.begin(), unset_too.end());
    // The locale's variables, when the test gives them, replace the
    // environment's own.
    if (!locale.empty()) {
      for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unset.emplace_back(name);
    }
    if (with_display) {
      env = server_->gui_environment();
    } else {
      unset.push_back("DISPLAY");
    }
    xvfb::add_private_home(env, temp_.path());
    // The page's animations stop when the desktop turns them off, so its
    // pixels settle and can be compared.
    xvfb::add_still_desktop(env);
    env.insert(locale.begin(), locale.end());
    std::vector<std::string> argv{SHELL_PROBE_PATH, scenario};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto child = xvfb::Child::spawn(argv, env, unset);
    EXPECT_TRUE(child) << child.error();
    return std::move(*child);
  }

  // The window as the X server has it, once it is on screen.
  xvfb::WindowInfo main_window() {
    auto window = server_->wait_for_window("Avorane");
    EXPECT_TRUE(window) << "pas de fenêtre « Avorane »";
    return window.value_or(xvfb::WindowInfo{});
  }

  // Kept for a person to look at when asked for: the window alone.
  void screenshot(const std::string& name, const xvfb::WindowInfo& window) {
    const fs::path png = xvfb::screenshot_folder(temp_.path()) / (name + ".png");
    auto taken = server_->screenshot(png, window);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_GT(fs::file_size(png), 0u);
  }

  static bool has_line(const xvfb::Child& child, std::string_view text) {
    for (const std::string& line : child.lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  static int count_lines(const xvfb::Child& child, std::string_view prefix) {
    int count = 0;
    for (const std::string& line : child.lines()) count += line.starts_with(prefix) ? 1 : 0;
    return count;
  }

  static int count_exact(const xvfb::Child& child, std::string_view text) {
    return static_cast<int>(std::ranges::count(child.lines(), text));
  }

  // "ECHO <what> <json>" lines, by what.
  static std::map<std::string, Json> echoes(const xvfb::Child& child) {
    std::map<std::string, Json> out;
    for (const std::string& line : child.lines()) {
      if (!line.starts_with("ECHO ")) continue;
      const auto space = line.find(' ', 5);
      if (space == std::string::npos) continue;
      out[line.substr(5, space - 5)] = Json::parse(line.substr(space + 1), nullptr, false);
    }
    return out;
  }

  // Drags the window by the point (x, y) of the screen and waits until it
  // has moved by (dx, dy).
  void drag_window(xvfb::Child& probe, int x, int y, int dx, int dy) {
    ASSERT_TRUE(server_->move_pointer(x, y));
    ASSERT_TRUE(server_->press(true));
    // The page's mousedown reaches the shell, which starts the move.
    ASSERT_TRUE(probe.wait_for_line("LOG debug réponse à la page command=shell:window_start_dragging ok=true"))
        << probe.transcript();
    ASSERT_TRUE(server_->move_pointer(x + dx / 2, y + dy / 2));
    ASSERT_TRUE(server_->move_pointer(x + dx, y + dy));
    ASSERT_TRUE(server_->press(false));
  }

  bool wait_for_dark(int x, int y) { return server_->wait_for_dark(x, y); }

  std::optional<xvfb::WindowInfo> wait_for_position(int x, int y) {
    for (int i = 0; i < 400; ++i) {
      auto window = server_->find_window("Avorane");
      if (window && window->x == x && window->y == y) return window;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return server_->find_window("Avorane");
  }

  xvfb::TempFolder temp_;
  std::unique_ptr<xvfb::Server> server_;
};

// The first line starting with `prefix`, read as JSON after it.
Json line_json(const xvfb::Child& child, std::string_view prefix) {
  const auto line = std::ranges::find_if(child.lines(), [&](const std::string& l) { return l.starts_with(prefix); });
  if (line == child.lines().end()) return Json();
  return Json::parse(line->substr(prefix.size()), nullptr, false);
}

TEST_F(WindowTest, LaunchersPageOpensInEachLanguageAndOnlyListedCallsPass) {
  struct Case {
    const char* language;
    const char* play;
    bool signed_in;
  };
  // One home folder for all: the language chosen is kept by the page's
  // local storage from one run to the next.
  const Case cases[] = {{"fr", "Jouer", false}, {"en", "Play", false}, {"es", "Jugar", false}, {"fr", "Jouer", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + (c.signed_in ? " connecté" : ""));
    std::vector<std::string> extra{c.language};
    if (c.signed_in) extra.emplace_back("signed-in");
    xvfb::Child probe = start_probe("page", true, extra);
    // The page as the player sees it, painted, before the permission checks
    // add their frame to it.
    ASSERT_TRUE(probe.wait_for_line("LOOK")) << probe.transcript();
    const xvfb::WindowInfo window = main_window();
    // The page is on screen once its night sky is painted and the window's
    // pixels stay still (the pictures and the text come in last).
    EXPECT_TRUE(wait_for_dark(window.x + 600, window.y + 4));
    EXPECT_TRUE(server_->wait_until_still(window));
    // The dock fills the window's bottom left, where the checks' frame would
    // stand once added.
    const auto dock = server_->pixel(window.x + 150, window.y + kHeight - 50);
    ASSERT_TRUE(dock);
    EXPECT_LT(std::max({(*dock >> 16) & 0xffu, (*dock >> 8) & 0xffu, *dock & 0xffu}), 0x60u) << std::hex << *dock;
    screenshot(std::string("page-") + c.language + (c.signed_in ? "-accueil" : "-connexion"), window);
    ASSERT_TRUE(probe.write_line("looked"));
    ASSERT_TRUE(probe.wait_for_line("READY")) << probe.transcript();

    const Json shown = line_json(probe, "SHOWN ");
    ASSERT_TRUE(shown.is_object()) << probe.transcript();
    EXPECT_EQ(shown["language"], c.language);
    EXPECT_EQ(shown["visible"], "visible");
    EXPECT_EQ(shown["login"], !c.signed_in);
    EXPECT_EQ(shown["home"], c.signed_in);
    EXPECT_EQ(shown["play"], c.play);
    EXPECT_EQ(shown["installDir"], "/home/joueur/Avorane");

    // The page's start-up reached the dispatcher; the subscription did not
    // (it is the shell's own).
    EXPECT_TRUE(has_line(probe, "CALL overview {}"));
    EXPECT_TRUE(has_line(probe, R"(CALL update {"full":false})"));
    EXPECT_TRUE(has_line(probe, "CALL restore {}"));

    // Listed calls pass; a command in another letter case and the shell's
    // operations outside the five are refused before the dispatcher.
    const Json permissions = line_json(probe, "PERMISSIONS ");
    ASSERT_TRUE(permissions.is_object()) << probe.transcript();
    EXPECT_EQ(permissions["connect"]["ok"], true);
    EXPECT_EQ(permissions["connect"]["value"]["username"], "Lunelle");
    EXPECT_EQ(permissions["listen"]["ok"], true);
    EXPECT_EQ(permissions["upperCase"]["ok"], false);
    EXPECT_EQ(permissions["upperCase"]["error"], "commande non autorisée : Connect");
    EXPECT_EQ(permissions["emit"]["ok"], false);
    EXPECT_EQ(permissions["maximize"]["ok"], false);
    EXPECT_EQ(permissions["frame"], "frame-src");
    EXPECT_TRUE(has_line(probe, "CALL connect "));
    for (const char* refused : {"CALL Connect", "CALL shell:", "CALL event_emit"}) {
      EXPECT_FALSE(has_line(probe, refused)) << refused;
    }
    EXPECT_TRUE(has_line(probe, "commande de la page refusée command=shell:event_emit"));
    EXPECT_TRUE(has_line(probe, "commande de la page refusée command=shell:window_toggle_maximize"));

    EXPECT_EQ(window.width, kWidth);
    EXPECT_EQ(window.height, kHeight);
    EXPECT_EQ(window.x, (kScreenWidth - kWidth) / 2);
    EXPECT_EQ(window.y, (kScreenHeight - kHeight) / 2);
    EXPECT_FALSE(window.decorated);
    EXPECT_FALSE(window.resizable);

    // The band's close button closes the window through the bridge.
    ASSERT_TRUE(server_->click(window.x + 1173, window.y + 28));
    EXPECT_EQ(probe.wait(), 0) << probe.transcript();
    EXPECT_EQ(count_exact(probe, "RUN exit_requested"), 1);
    EXPECT_EQ(count_exact(probe, "RUN exit"), 1);
  }
}

// The page's first language is the one the environment asks for, even when
// the system has no locale made for it (this machine has none but C).
TEST_F(WindowTest, PageTakesThePlayersLanguagesFromTheEnvironment) {
  xvfb::Child probe = start_probe("page", true, {"es"}, {{"LANG", "es_ES.UTF-8"}});
  ASSERT_TRUE(probe.wait_for_line("LOOK")) << probe.transcript();
  ASSERT_TRUE(probe.write_line("looked"));
  ASSERT_TRUE(probe.wait_for_line("READY")) << probe.transcript();
  const Json shown = line_json(probe, "SHOWN ");
  ASSERT_TRUE(shown.is_object()) << probe.transcript();
  ASSERT_TRUE(shown["languages"].is_array()) << shown.dump();
  ASSERT_FALSE(shown["languages"].empty());
  EXPECT_EQ(shown["languages"][0], "es-ES") << shown.dump();
  EXPECT_EQ(shown["language"], "es");
  // Chosen by the page itself at its start: no switch, so no second start.
  EXPECT_EQ(count_lines(probe, "CALL restore "), 1) << probe.transcript();
  ASSERT_TRUE(server_->close_window("Avorane"));
  EXPECT_EQ(probe.wait(), 0) << probe.transcript();
}

// The environment of the web processes `parent` started, one string of
// NAME=VALUE lines per process, each line between line feeds.
std::vector<std::string> web_process_environments(pid_t parent) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos || line.find("(WebKitWebProces") == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + name_end + 1, " %c %d", &state, &ppid) != 2 || ppid != parent) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::string vars((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    std::ranges::replace(vars, '\0', '\n');
    found.push_back("\n" + vars);
  }
  return found;
}

// Where only a rasteriser draws GL, the page's web process paints on the
// processor rather than through GL; with a GPU, WebKit's choice stands.
TEST_F(WindowTest, OnASoftwareGlThePageIsPaintedOnTheProcessor) {
  xvfb::Child probe = start_probe("page", true, {"fr"}, {}, {"WEBKIT_SKIA_ENABLE_CPU_RENDERING"});
  ASSERT_TRUE(probe.wait_for_line("LOOK")) << probe.transcript();
  ASSERT_TRUE(probe.write_line("looked"));
  ASSERT_TRUE(probe.wait_for_line("READY")) << probe.transcript();
  const auto environments = web_process_environments(probe.pid());
  ASSERT_FALSE(environments.empty());
  const bool software = gtk::machine_gl_renderer() == gtk::GlRenderer::Software;
  for (const std::string& vars : environments) {
    EXPECT_EQ(vars.find("\nWEBKIT_SKIA_ENABLE_CPU_RENDERING=1\n") != std::string::npos, software);
  }
  ASSERT_TRUE(probe.write_line("exit"));
  EXPECT_EQ(probe.wait(), 0) << probe.transcript();
}

TEST_F(WindowTest, OnASoftwareGlWhatMovedBeforeThePageWasInGoesOnMoving) {
  if (gtk::machine_gl_renderer() != gtk::GlRenderer::Software) GTEST_SKIP() << "GL is drawn by a GPU here";
  // The probe's page: a white square 40 px wide crossing 400 px of black in
  // 4 s, again and again, from its first style on, while the page is still
  // composited.
  xvfb::Child probe = start_probe("moving");
  const auto window = server_->wait_for_window("Avorane");
  ASSERT_TRUE(window) << probe.transcript();
  const int x = window->x + 220;
  const int y = window->y + 120;
  // Passing one point of its way, it comes, goes and comes back: the window
  // is repainted for its frames.
  EXPECT_TRUE(server_->wait_for_pixel(x, y, 0xffffff)) << probe.transcript();
  EXPECT_TRUE(server_->wait_for_dark(x, y)) << probe.transcript();
  EXPECT_TRUE(server_->wait_for_pixel(x, y, 0xffffff)) << probe.transcript();
  ASSERT_TRUE(server_->close_window("Avorane"));
  EXPECT_EQ(probe.wait(), 0) << probe.transcript();
}

TEST_F(WindowTest, APageInAnUnmappedWindowIsHiddenUntilTheWindowComesBack) {
  xvfb::Child probe = start_probe("page", true, {"fr"});
  ASSERT_TRUE(probe.wait_for_line("LOOK")) << probe.transcript();
  ASSERT_TRUE(probe.write_line("looked"));
  ASSERT_TRUE(probe.wait_for_line("READY")) << probe.transcript();
  EXPECT_EQ(line_json(probe, "SHOWN ")["visible"], "visible");
  // The page's visibility as it is after `change`, asked until it is
  // `wanted` (WebKit passes it on to the page a little later).
  const auto visibility_after = [&](const std::function<std::expected<void, std::string>()>& change, const char* wanted) {
    auto changed = change();
    EXPECT_TRUE(changed) << (changed ? "" : changed.error());
    std::string seen;
    for (int i = 0; i < 200 && seen != wanted; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      if (!probe.write_line("visibility")) break;
      const auto line = probe.wait_for_line("VISIBILITY ");
      if (!line) break;
      const Json value = Json::parse(line->substr(11), nullptr, false);
      seen = value.is_string() ? value.get<std::string>() : *line;
    }
    return seen;
  };
  // Unmapped as a window manager does when it minimises the window: WebKit
  // then stops drawing the page and suspends its animations.
  EXPECT_EQ(visibility_after([&] { return server_->unmap_window("Avorane"); }, "hidden"), "hidden") << probe.transcript();
  // The view itself is unmapped: without accelerated compositing, WebKit
  // goes on drawing a hidden page (its music playing) until it is.
  ASSERT_TRUE(probe.write_line("view"));
  EXPECT_EQ(probe.wait_for_line("VIEW "), "VIEW unmapped") << probe.transcript();
  EXPECT_EQ(visibility_after([&] { return server_->map_window("Avorane"); }, "visible"), "visible") << probe.transcript();
  ASSERT_TRUE(probe.write_line("view"));
  EXPECT_EQ(probe.wait_for_line("VIEW "), "VIEW mapped") << probe.transcript();
  const auto window = server_->wait_for_window("Avorane");
  ASSERT_TRUE(window);
  // Drawn again, at its size.
  EXPECT_EQ(window->width, kWidth);
  EXPECT_EQ(window->height, kHeight);
  EXPECT_TRUE(wait_for_dark(window->x + 600, window->y + 4));

  ASSERT_TRUE(probe.write_line("exit"));
  EXPECT_EQ(probe.wait(), 0) << probe.transcript();
}

TEST_F(WindowTest, BridgeCarriesCallsEventsAndRefusals) {
  xvfb::Child probe = start_probe("bridge");
  ASSERT_TRUE(probe.wait_for_line("READY")) << probe.transcript();
  const auto seen = echoes(probe);
  const auto echo = [&](const std::string& what) { return seen.contains(what) ? seen.at(what) : Json("absent"); };

  EXPECT_EQ(echo("failure"), "absent") << probe.transcript();
  // Answers come back to the page whole, whatever thread gave them.
  EXPECT_EQ(echo("overview"),
            Json::parse(R"({"update":{"etat":"attente"},"installDir":"/home/joueur/Avorane","version":"0.4.0"})"));
  EXPECT_EQ(echo("echoed"), Json::parse(R"({"what":"probe","value":{"texte":"é€😀","n":3}})"));
  // Errors: the dispatcher's error value, a dropped call, the shell's refusals.
  const std::map<std::string, Json> rejections{
      {"refused", "commande non autorisée : secret"},
      {"case", "commande non autorisée : Overview"},
      {"rejected", Json{{"kind", "error"}, {"message", "échec voulu"}}},
      {"dropped", Json{{"kind", "error"}, {"message", "commande sans réponse"}}},
      {"bad-args", "arguments du pont invalides"},
      {"bad-event", "nom d'événement invalide"},
      {"maximize", "commande non autorisée : shell:window_toggle_maximize"},
      {"emit-from-page", "commande non autorisée : shell:event_emit"},
      {"drag-without-press", "déplacement impossible : aucun bouton de la souris enfoncé"},
  };
  for (const auto& [what, expected] : rejections) { EXPECT_EQ(echo(what), (Json{{"rejected", expected}})) << what; }
  EXPECT_EQ(echo("minimize"), (Json{{"resolved", nullptr}}));
  // Events from another thread; none after the page unlistened.
  EXPECT_EQ(echo("maj"), (Json{{"n", 1}}));
  EXPECT_EQ(echo("maj-count"), 1);
  // The page's own rules: the policy forbids eval, storage keeps, the
  // global cannot be replaced, no window opens.
  EXPECT_EQ(echo("eval-blocked"), true);
  EXPECT_EQ(echo("storage"), "gardé");
  EXPECT_EQ(echo("bridge-kept"), true);
  EXPECT_EQ(echo("new-window"), true);
  EXPECT_TRUE(has_line(probe, "navigation refusée hors de l'application uri=http://127.0.0.1:8/ailleurs"));
  EXPECT_TRUE(has_line(probe, "commande de la page refusée command=secret"));

  // A link that asks for a new window, clicked by the player.
  const xvfb::WindowInfo window = main_window();
  ASSERT_TRUE(server_->click(window.x + 60, window.y + 75));
  ASSERT_TRUE(probe.wait_for_line("LOG warning nouvelle fenêtre refusée")) << probe.transcript();
  for (const xvfb::WindowInfo& other : server_->windows()) {
    EXPECT_TRUE(!other.viewable || other.id == window.id) << "fenêtre en plus : " << other.title;
  }

  // The title band is a drag region: pressing on it and moving drags the window.
  drag_window(probe, window.x + 600, window.y + 20, 40, 25);
  const auto moved = wait_for_position(window.x + 40, window.y + 25);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->x, window.x + 40);
  EXPECT_EQ(moved->y, window.y + 25);

  // AppHandle::exit from another thread ends the application.
  ASSERT_TRUE(probe.write_line("exit"));
  EXPECT_EQ(probe.wait(), 0) << probe.transcript();
  EXPECT_EQ(count_exact(probe, "RUN exit_requested"), 1);
  EXPECT_TRUE(has_line(probe, "STATUS 0"));
}

TEST_F(WindowTest, FolderPickerAnswersOnceWhenCancelled) {
  // The probe opens the picker on its home's "jeux".
  const fs::path games = temp_.path() / "home/jeux";
  fs::create_directories(games);
  xvfb::Child probe = start_probe("picker");
  const auto dialog = server_->wait_for_window("Dossier d'installation d'Avorane");
  ASSERT_TRUE(dialog) << probe.transcript();
  EXPECT_TRUE(probe.wait_for_line("LOG debug sélecteur de dossier ouvert dossier=" + games.string())) << probe.transcript();
  EXPECT_TRUE(server_->wait_until_still(*dialog));
  screenshot("selecteur-de-dossier", *dialog);
  ASSERT_TRUE(server_->close_window("Dossier d'installation d'Avorane"));
  ASSERT_TRUE(probe.wait_for_line("READY")) << probe.transcript();
  EXPECT_EQ(echoes(probe)["picked"], nullptr);

  ASSERT_TRUE(server_->close_window("Avorane"));  // as the system's close would
  EXPECT_EQ(probe.wait(), 0) << probe.transcript();
  EXPECT_EQ(count_lines(probe, "PICKED "), 1);
  EXPECT_TRUE(has_line(probe, "PICKED none"));
  EXPECT_EQ(count_exact(probe, "RUN exit_requested"), 1);
}

TEST_F(WindowTest, FailedSetupEndsWithErrorStatusAndNoWindow) {
  xvfb::Child probe = start_probe("setup-fails");
  EXPECT_EQ(probe.wait(), 1) << probe.transcript();
  EXPECT_TRUE(has_line(probe,
                       "mise en route du lanceur impossible error=Réglages du lanceur invalides : "
                       "adresse du site invalide : ftp:"));
  EXPECT_FALSE(has_line(probe, "ouverture de la page"));
  EXPECT_FALSE(has_line(probe, "RUN ready"));
  EXPECT_TRUE(has_line(probe, "RUN exit"));
  EXPECT_TRUE(has_line(probe, "STATUS 1"));
  EXPECT_FALSE(server_->find_window("Avorane"));
}

TEST_F(WindowTest, BuildFailsWithoutDisplay) {
  xvfb::Child probe = start_probe("page", false);
  EXPECT_EQ(probe.wait(), 3) << probe.transcript();
  EXPECT_TRUE(has_line(probe, "BUILD-FAILED affichage indisponible"));
}

}  // namespace
