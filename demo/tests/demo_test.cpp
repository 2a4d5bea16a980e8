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
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "distribution/hasher.hpp"
#include "distribution/release.hpp"
#include "pack/manifest.hpp"
#include "shell/app.hpp"
#include "shell/testing_backend.hpp"
#include "shell/xvfb/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
namespace xvfb = launcher_lib::shell::xvfb;
using distribution::ReleaseFile;
using namespace std::chrono_literals;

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
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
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
    auto child = xvfb::Child::spawn({"bash", DEMO_SERVER_SCRIPT, "run", "--release-gen", RELEASE_GEN_PATH, "--out",
                                     out.string(), "--dir", folder.string(), "--socket-fd", "3"},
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
  auto curl = xvfb::Child::spawn({"curl", "--fail", "--silent", "--show-error", "--output", fetched.string(),
                                  server.url() + "/version.json"});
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
    auto child = xvfb::Child::spawn(
        {"bash", DEMO_SERVER_SCRIPT, "release", "--release-gen", RELEASE_GEN_PATH, "--source", source.string(),
         "--out", out.string()});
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
  const auto map = std::find_if(files.begin(), files.end(),
                                [](const ReleaseFile& f) { return f.path == "game/cartes/prairie.txt"; });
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
  std::map<std::string, std::string> env = (*display)->gui_environment();
  const fs::path install = temp.path() / "installation";
  xvfb::add_private_home(env, temp.path());
  env["SPDLOG_LEVEL"] = "debug";
  env["NO_COLOR"] = "1";
  env["AVORANE_SITE"] = server.url();
  env["AVORANE_JEU"] = server.url();
  env["AVORANE_INSTALL"] = install.string();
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

}  // namespace
