// The demo as the README runs it: scripts/demo-server.sh publishing the demo
// game over plain HTTP on the loopback interface, and the launcher, under a
// private X server, installing it from there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/system/system_error.hpp>
#include <nlohmann/json.hpp>

#include "core/commands/dispatcher.hpp"
#include "distribution/hasher.hpp"
#include "distribution/release.hpp"
#include "pack/manifest.hpp"
#include "shell/app.hpp"
#include "shell/testing_backend.hpp"
#include "shell/xvfb/xvfb.hpp"
#include "site/stand_in_site.hpp"
#include "testkit/feeds.hpp"

namespace {

namespace fs = std::filesystem;
namespace xvfb = launcher_lib::shell::xvfb;
using distribution::ReleaseFile;
using namespace std::chrono_literals;

// The demo site's address, where the page's policy admits audio from.
constexpr std::uint16_t kDemoSitePort = 5590;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A listening socket on 127.0.0.1, on a port the system picks.
struct Listener {
  int fd = -1;
  int port = 0;

  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close();
      return;
    }
    port = ntohs(address.sin_port);
  }
  ~Listener() { close(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Still running (a process that ended stays a zombie until reaped).
bool running(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

// The demo server script in the foreground, on a socket of ours; stopped with
// TERM (as a caller's trap does) when dropped.
class DemoServer {
public:
  DemoServer(const fs::path& out, const fs::path& folder) {
    if (listener_.fd < 0) {
      error_ = "no listening socket";
      return;
    }
    auto child = xvfb::Child::spawn({"bash", DEMO_SERVER_SCRIPT, "run", "--release-gen", RELEASE_GEN_PATH, "--out", out.string(),
                                     "--dir", folder.string(), "--socket-fd", "3"},
                                    {}, {}, listener_.fd);
    listener_.close();  // nginx holds it now
    if (!child) {
      error_ = child.error();
      return;
    }
    child_.emplace(std::move(*child));
    auto line = child_->wait_for_line("http://");
    if (!line) {
      error_ = "no address printed:\n" + child_->transcript();
      return;
    }
    url_ = *line;
  }
  ~DemoServer() { stop(); }
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  // Empty once it serves.
  const std::string& error() const { return error_; }
  const std::string& url() const { return url_; }
  int port() const { return listener_.port; }
  std::string transcript() const { return child_ ? child_->transcript() : std::string(); }

  // TERM, then its exit status.
  int stop() {
    if (!child_) return -1;
    child_->signal(SIGTERM);
    const int status = child_->wait();
    last_transcript_ = child_->transcript();
    child_.reset();
    return status;
  }
  const std::string& last_transcript() const { return last_transcript_; }

private:
  Listener listener_;
  std::optional<xvfb::Child> child_;
  std::string url_;
  std::string error_;
  std::string last_transcript_;
};

// What a fresh installation of the generated release must hold, read from
// the files the server publishes.
std::vector<ReleaseFile> published_install_files(const fs::path& release_folder) {
  auto release = distribution::Release::from_json(read_file(release_folder / "version.json"));
  EXPECT_TRUE(release) << release.error();
  if (!release) return {};
  const auto target = release->target(distribution::macos_x86_64);
  EXPECT_TRUE(target);
  if (!target) return {};
  const std::string& digest = release->pack.manifest.sha256;
  auto manifest = pack::Manifest::from_json(read_file(release_folder / "objets" / digest.substr(0, 2) / digest));
  EXPECT_TRUE(manifest) << manifest.error().text();
  if (!manifest) return {};
  auto files = release->install_files_for(*target, *manifest);
  EXPECT_TRUE(files) << files.error();
  return files ? *files : std::vector<ReleaseFile>{};
}

// What the installation still lacks: empty once it holds every file with its
// digest and the update state.
std::string still_missing(const fs::path& install, const std::vector<ReleaseFile>& files) {
  std::error_code ec;
  for (const ReleaseFile& file : files) {
    const fs::path path = install / file.path;
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) != file.blob.size) return file.path;
  }
  for (const ReleaseFile& file : files) {
    auto blob = distribution::hash_file(install / file.path);
    if (!blob || blob->sha256 != file.blob.sha256) return file.path + " (contenu)";
  }
  if (!fs::is_regular_file(install / ".avorane" / "etat.json", ec)) return ".avorane/etat.json";
  return {};
}

// The launcher's environment under the private display: a home of its own
// under `temp`, debug logs, the game installed into `install` from the demo
// server.
std::map<std::string, std::string> launcher_environment(const xvfb::Server& display, const fs::path& temp,
                                                        const DemoServer& server, const fs::path& install) {
  std::map<std::string, std::string> env = display.gui_environment();
  xvfb::add_private_home(env, temp);
  env["SPDLOG_LEVEL"] = "debug";
  env["NO_COLOR"] = "1";
  env["AVORANE_SITE"] = server.url();
  env["AVORANE_JEU"] = server.url();
  env["AVORANE_INSTALL"] = install.string();
  return env;
}

bool update_command_registered() {
  launcher_lib::shell::AppHandle app(std::make_shared<launcher_lib::shell::testing::TestingBackend>());
  launcher_lib::shell::Invocation call{"update", launcher_lib::shell::Json::object(),
                                       launcher_lib::shell::Responder([](bool, launcher_lib::shell::Json) {})};
  return launcher_lib::invoke_handler(app, call);
}

TEST(DemoServer, PublishesTheDemoGameOnItsSocketAndStopsCleanly) {
  xvfb::TempFolder temp;
  const fs::path out = temp.path() / "demo";
  const fs::path folder = temp.path() / "server";
  DemoServer server(out, folder);
  ASSERT_EQ(server.error(), "");
  EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()));

  // The published source: the committed files and the ones made at run time.
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(DEMO_SOURCE)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), DEMO_SOURCE);
    EXPECT_EQ(read_file(out / "source" / relative), read_file(entry.path())) << relative;
  }
  EXPECT_GE(fs::file_size(out / "source" / "game" / "donnees" / "terrain.dat", ec), 1024u * 1024u);
  const auto files = published_install_files(out / "release");
  ASSERT_FALSE(files.empty());
  bool program_executable = false;
  for (const ReleaseFile& file : files) program_executable |= file.path == "bin/avorane" && file.executable;
  EXPECT_TRUE(program_executable);

  // Served over HTTP: the release description as generated, and each content
  // under its digest.
  const fs::path fetched = temp.path() / "fetched";
  auto curl = xvfb::Child::spawn(
      {"curl", "--fail", "--silent", "--show-error", "--output", fetched.string(), server.url() + "/version.json"});
  ASSERT_TRUE(curl) << curl.error();
  ASSERT_EQ(curl->wait(), 0) << curl->transcript();
  EXPECT_EQ(read_file(fetched), read_file(out / "release" / "version.json"));
  for (const ReleaseFile& file : files) {
    const std::string& digest = file.blob.sha256;
    auto get = xvfb::Child::spawn({"curl", "--fail", "--silent", "--show-error", "--output", fetched.string(),
                                   server.url() + "/objets/" + digest.substr(0, 2) + "/" + digest});
    ASSERT_TRUE(get) << get.error();
    ASSERT_EQ(get->wait(), 0) << file.path << "\n" << get->transcript();
    auto blob = distribution::hash_file(fetched);
    ASSERT_TRUE(blob) << file.path;
    EXPECT_EQ(blob->sha256, digest) << file.path;
  }

  EXPECT_EQ(server.stop(), 0) << server.last_transcript();
  EXPECT_FALSE(accepts_connections(server.port()));
  EXPECT_FALSE(fs::exists(folder, ec)) << "the server's folder is left behind";
}

TEST(DemoServer, PublishesAgainOnlyWhenTheSourceChanged) {
  xvfb::TempFolder temp;
  const fs::path source = temp.path() / "game";
  const fs::path out = temp.path() / "demo";
  fs::copy(DEMO_SOURCE, source, fs::copy_options::recursive);
  const auto publish = [&] {
    auto child = xvfb::Child::spawn({"bash", DEMO_SERVER_SCRIPT, "release", "--release-gen", RELEASE_GEN_PATH, "--source",
                                     source.string(), "--out", out.string()});
    EXPECT_TRUE(child) << child.error();
    EXPECT_EQ(child->wait(), 0) << child->transcript();
    bool generated = false;
    for (const std::string& line : child->lines())
      generated |= line.find("demo-server: generating the demo release") != std::string::npos;
    return std::pair(generated, read_file(out / "release" / "version.json"));
  };

  const auto [first_generated, first] = publish();
  EXPECT_TRUE(first_generated);
  const auto [second_generated, second] = publish();
  EXPECT_FALSE(second_generated);
  EXPECT_EQ(second, first);

  std::ofstream(source / "game" / "cartes" / "prairie.txt", std::ios::app) << "..^^............\n";
  const auto [third_generated, third] = publish();
  EXPECT_TRUE(third_generated);
  EXPECT_NE(third, first);
  const auto files = published_install_files(out / "release");
  const auto map =
      std::find_if(files.begin(), files.end(), [](const ReleaseFile& f) { return f.path == "game/cartes/prairie.txt"; });
  ASSERT_NE(map, files.end());
  EXPECT_EQ(map->blob.size, fs::file_size(source / "game" / "cartes" / "prairie.txt"));
  // Nothing of the previous generation is left beside the new one.
  std::error_code ec;
  EXPECT_FALSE(fs::exists(out / "release.new", ec));
  EXPECT_FALSE(fs::exists(out / "source.new", ec));
}

TEST(DemoRun, TheLauncherInstallsTheDemoGameFromTheDemoServer) {
  if (!update_command_registered())
    GTEST_SKIP() << "la commande « update » n'est pas encore enregistrée dans le lanceur : "
                    "le lanceur ne peut pas encore installer le jeu de démonstration";

  xvfb::TempFolder temp;
  DemoServer server(temp.path() / "demo", temp.path() / "server");
  ASSERT_EQ(server.error(), "");
  const auto files = published_install_files(temp.path() / "demo" / "release");
  ASSERT_FALSE(files.empty());

  auto display = xvfb::Server::start();
  ASSERT_TRUE(display) << display.error();
  const fs::path install = temp.path() / "installation";
  const auto env = launcher_environment(**display, temp.path(), server, install);
  auto launcher = xvfb::Child::spawn({AVORANE_LAUNCHER_PATH}, env,
                                     {"WAYLAND_DISPLAY", "AVORANE_API", "AVORANE_BETA_API", "AVORANE_BETA_ADRESSE"});
  ASSERT_TRUE(launcher) << launcher.error();

  // Until the installation is complete, or the update failed; the output is
  // read meanwhile so the launcher never waits on a full pipe.
  const auto limit = std::chrono::steady_clock::now() + xvfb::kSafetyLimit;
  std::string missing = still_missing(install, files);
  bool failed = false;
  while (!missing.empty() && !failed && running(launcher->pid()) && std::chrono::steady_clock::now() < limit) {
    while (auto line = launcher->read_line(50ms)) failed |= line->find("mise à jour impossible") != std::string::npos;
    missing = still_missing(install, files);
  }
  EXPECT_EQ(missing, "") << "not installed\n" << launcher->transcript();
  EXPECT_TRUE(running(launcher->pid())) << launcher->transcript();
  EXPECT_TRUE((*display)->find_window("Avorane")) << launcher->transcript();

  launcher->signal(SIGTERM);
  const int status = launcher->wait();
  EXPECT_TRUE(status == 0 || status == 128 + SIGTERM) << status << "\n" << launcher->transcript();
  EXPECT_EQ(server.stop(), 0) << server.last_transcript();

  // The installed game runs.
  if (missing.empty()) {
    auto game = xvfb::Child::spawn({(install / "bin" / "avorane").string()});
    ASSERT_TRUE(game) << game.error();
    EXPECT_TRUE(game->wait_for_line("Avorane (démo)")) << game->transcript();
    EXPECT_EQ(game->wait(), 0);
  }
}

// Reads the launcher's output until a line holds `text` (log lines begin
// with their time); false when the launcher ended or went quiet first.
bool read_until(xvfb::Child& launcher, std::string_view text) {
  while (auto line = launcher.read_line())
    if (line->find(text) != std::string::npos) return true;
  return false;
}

// A screenshot of each step, kept in AVORANE_SCREENSHOT_DIR when it is set.
void keep_screenshot(const xvfb::Server& display, const fs::path& folder, const std::string& name) {
  auto taken = display.screenshot(xvfb::screenshot_folder(folder) / (name + ".png"));
  ASSERT_TRUE(taken) << taken.error();
}

// The README's demo as a player goes through it: the page signs in with the
// demo account, the demo game installs, and "Jouer" opens the game client;
// meanwhile the site's playlist plays, unprompted.
TEST(DemoRun, ThePlayerSignsInWatchesTheGameInstallAndPlays) {
  if (!update_command_registered()) GTEST_SKIP() << "la commande « update » n'est pas encore enregistrée";

  xvfb::TempFolder temp;
  DemoServer server(temp.path() / "demo", temp.path() / "server");
  ASSERT_EQ(server.error(), "");
  // The page's policy takes audio from the site's HTTPS origin or from the
  // demo site's own address only: the stand-in site takes that address when
  // it is free (a demo running beside the tests holds it).
  std::unique_ptr<launcher_lib::testing::site::StandInSite> stand_in;
  try {
    launcher_lib::testing::site::StandInSite::Options options;
    options.port = kDemoSitePort;
    stand_in = std::make_unique<launcher_lib::testing::site::StandInSite>(std::move(options));
  } catch (const boost::system::system_error&) { stand_in = std::make_unique<launcher_lib::testing::site::StandInSite>(); }
  auto& site = *stand_in;
  const bool music_admitted = site.server().port() == kDemoSitePort;
  testkit::feeds::mount(site.server(), {.bases = {}, .media = testkit::feeds::built_tracks()});
  const auto files = published_install_files(temp.path() / "demo" / "release");
  ASSERT_FALSE(files.empty());

  auto display = xvfb::Server::start();
  ASSERT_TRUE(display) << display.error();
  const fs::path install = temp.path() / "installation";
  const fs::path record = temp.path() / "client.json";
  auto env = launcher_environment(**display, temp.path(), server, install);
  env["AVORANE_SITE"] = site.site();
  env["AVORANE_BETA_API"] = site.beta_api();
  env["AVORANE_CLIENT"] = STAND_IN_CLIENT;
  env["STAND_IN_CLIENT_RECORD"] = record.string();
  // The machine's audio output: ALSA's null device, which takes the sound at
  // the pace of a real one.
  std::ofstream(fs::path(env["HOME"]) / ".asoundrc") << "pcm.!default { type null }\nctl.!default { type hw card 0 }\n";
  auto launcher = xvfb::Child::spawn({AVORANE_LAUNCHER_PATH}, env,
                                     {"WAYLAND_DISPLAY", "AVORANE_API", "AVORANE_BETA_ADRESSE", "STAND_IN_CLIENT_WINDOW"});
  ASSERT_TRUE(launcher) << launcher.error();

  // The sign-in screen, its name field focused, once the session is known.
  ASSERT_TRUE(read_until(*launcher, "réponse à la page command=restore ok=true")) << launcher->transcript();
  const auto window = (*display)->wait_for_window("Avorane");
  ASSERT_TRUE(window) << launcher->transcript();
  // The screen lags behind the page: each screenshot waits until a pixel of
  // the window shows the step. The style paints its live buttons lime, a
  // colour nothing else on these screens has where the test looks (a window
  // not painted yet is white, a dimmed button grey).
  const auto lime = [&](int x, int y) {
    const std::uint32_t rgb = (*display)->pixel(window->x + x, window->y + y).value_or(0);
    const unsigned r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    return r >= 0x90 && g >= 0xb0 && b <= 0x60;
  };
  const auto wait_until = [&](const std::function<bool()>& shown) {
    const auto limit = std::chrono::steady_clock::now() + xvfb::kSafetyLimit;
    while (!shown() && std::chrono::steady_clock::now() < limit) launcher->read_line(20ms);
    return shown();
  };
  const int sign_in_x = 236, sign_in_y = 352;  // the top of the "Se connecter" button
  ASSERT_TRUE(wait_until([&] { return lime(sign_in_x, sign_in_y); })) << launcher->transcript();
  keep_screenshot(**display, temp.path(), "demo-1-connexion");

  // The keys go to the window under the pointer; the name field has the focus.
  ASSERT_TRUE((*display)->move_pointer(window->x + 300, window->y + 300));
  ASSERT_TRUE((*display)->type("demo\tavorane-demo\n"));
  ASSERT_TRUE(read_until(*launcher, "compte connecté compte=Demo")) << launcher->transcript();
  // The home screen, not only the form dimmed while it waits: the account's
  // "+" (top right, signed-in players only) lit and the sign-in button gone.
  const int account_plus_x = 1026, account_plus_y = 24;
  const bool home_shown = wait_until([&] { return lime(account_plus_x, account_plus_y) && !lime(sign_in_x, sign_in_y); });
  keep_screenshot(**display, temp.path(), "demo-2-accueil");
  EXPECT_TRUE(home_shown) << launcher->transcript();

  std::string missing = still_missing(install, files);
  if (!missing.empty()) {
    read_until(*launcher, "jeu à jour version=");
    missing = still_missing(install, files);
  }
  ASSERT_EQ(missing, "") << launcher->transcript();

  // "Jouer", at the right of the dock, lights up once the page has drawn the
  // finished update for a signed-in player; while the game opens it is
  // dimmed and reads "Lancement…".
  const int play_x = window->width - 28 - 105 - 90, play_y = window->height - 112 + 49;
  ASSERT_TRUE(wait_until([&] { return lime(play_x, play_y); })) << launcher->transcript();
  keep_screenshot(**display, temp.path(), "demo-3-jeu-a-jour");
  ASSERT_TRUE((*display)->click(window->x + play_x, window->y + play_y));
  // Dimmed for a few seconds only: looked for at once, the answer after.
  EXPECT_TRUE(wait_until([&] { return !lime(play_x, play_y); }));
  keep_screenshot(**display, temp.path(), "demo-4-lancement");
  const auto answered = [&](std::string_view text) {
    return std::ranges::any_of(launcher->lines(),
                               [&](const std::string& line) { return line.find(text) != std::string::npos; }) ||
           read_until(*launcher, text);
  };
  ASSERT_TRUE(answered("réponse à la page command=play ok=true")) << launcher->transcript();

  const auto limit = std::chrono::steady_clock::now() + xvfb::kSafetyLimit;
  std::error_code ec;
  while (!fs::exists(record, ec) && std::chrono::steady_clock::now() < limit) launcher->read_line(50ms);
  ASSERT_TRUE(fs::exists(record, ec)) << launcher->transcript();
  const auto started = nlohmann::json::parse(read_file(record));
  EXPECT_EQ(started["args"], nlohmann::json({"--lanceur", "--langue=fr"})) << started.dump();
  EXPECT_EQ(started["ticketLine"], true);
  EXPECT_EQ(started["address"], nullptr);

  // The first track started without a click, and came from the site.
  if (!music_admitted) {
    std::cerr << "port " << kDemoSitePort << " taken: the playlist's start is not checked\n";
  } else {
    const auto playing = [&] {
      return std::ranges::any_of(launcher->lines(),
                                 [](const std::string& line) { return line.ends_with("la page joue du son"); });
    };
    while (!playing() && std::chrono::steady_clock::now() < limit) launcher->read_line(50ms);
    EXPECT_TRUE(playing()) << launcher->transcript();
    const auto requests = site.server().requests();
    EXPECT_TRUE(std::ranges::any_of(requests, [](const auto& request) { return request.target.starts_with("/media/musique/"); }));
  }

  launcher->signal(SIGTERM);
  const int status = launcher->wait();
  EXPECT_TRUE(status == 0 || status == 128 + SIGTERM) << status << "\n" << launcher->transcript();
  EXPECT_EQ(server.stop(), 0) << server.last_transcript();
}

}  // namespace
