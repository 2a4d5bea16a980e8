// avorane-demo-site [--port N]: the stand-in site of the demo, over plain HTTP
// on 127.0.0.1 (port 5590 by default), until interrupted. The launcher reaches
// it with AVORANE_SITE=http://127.0.0.1:5590; the test server's API answers
// under "/beta" of the same address, and the site's five feed documents with
// the demo tracks under "media/musique".
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include <boost/system/system_error.hpp>

#include "site/stand_in_site.hpp"
#include "testkit/feeds.hpp"

namespace {

constexpr std::uint16_t kDefaultPort = 5590;

int usage() {
  std::cerr << "usage: avorane-demo-site [--port N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace site = launcher_lib::testing::site;
  std::uint16_t port = kDefaultPort;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long value = std::strtoul(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || value == 0 || value > 65535) return usage();
      port = static_cast<std::uint16_t>(value);
    } else {
      return usage();
    }
  }

  // Waits for INT or TERM on this thread; the server runs on its own.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    site::StandInSite::Options options;
    options.port = port;
    site::StandInSite stand_in(std::move(options));
    // The site's news, playlist (with its tracks), shop, world and voters.
    // Dated from today: the news of the last days, this month's voters, a
    // bonus that runs for some days yet.
    testkit::feeds::mount(stand_in.server(),
                          {.bases = {}, .day = testkit::feeds::today(), .media = testkit::feeds::built_tracks()});
    std::cerr << "avorane-demo-site: the demo site answers at " << stand_in.site() << " (test server API at "
              << stand_in.beta_api() << ")\n";
    for (const site::Account& account : {site::demo_player(), site::demo_moderator()}) {
      std::cerr << "avorane-demo-site: account " << account.username << ", password " << account.password << '\n';
    }
    std::cout << stand_in.site() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    std::cerr << "avorane-demo-site: stopped\n";
  } catch (const boost::system::system_error& failure) {
    if (failure.code() == boost::system::errc::address_in_use) {
      // The launcher's page takes its music from the default port only (its
      // security policy names it): there, another port is no way out.
      std::cerr << "avorane-demo-site: port " << port << " on 127.0.0.1 is already taken (another demo site?); "
                << (port == kDefaultPort
                        ? "stop what uses it and start again (the launcher's page plays music from this port only)\n"
                        : "stop what uses it or pass another --port N\n");
    } else {
      std::cerr << "avorane-demo-site: cannot serve on 127.0.0.1:" << port << ": " << failure.what() << '\n';
    }
    return 1;
  }
  return 0;
}
