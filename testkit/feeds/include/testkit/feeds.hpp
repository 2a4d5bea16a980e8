// The stand-in site's five feed documents, for the tests and the demo site.
//
// `mount` serves demo content on an existing test server, as the site and
// its API publish it:
//
//   launcher_lib::testing::TestServer server;
//   testkit::feeds::mount(server, {.media = testkit::feeds::built_tracks()});
//   // server.url("/nouvelles.json"), server.url("/api/monde"), ...
//
// and the scripted faults below replace one document for a test:
//
//   server.route(testkit::feeds::route(Feed::News), faults::sized(doc, 65'537));
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "testing/test_server.hpp"

namespace testkit::feeds {

using launcher_lib::testing::Handler;
using launcher_lib::testing::TestServer;

enum class Feed { News, Playlist, Shop, World, Voters };

// Path prefixes on the server of the site and of its API ("" for the root;
// otherwise beginning with "/" and not ending with one).
struct Bases {
  std::string site;
  std::string api;
};

// The day the demo documents are made for, unless told another: their news
// are from the days before it, the voters' month ends with its month and
// the shop's bonus ends kBonusDays later. The demo site gives it today.
inline constexpr std::chrono::sys_days kDemoDay{std::chrono::year{2026} / 12 / 31};
inline constexpr int kBonusDays = 10;

// Today, in UTC.
inline std::chrono::sys_days today() { return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()); }

struct Options {
  Bases bases;
  std::chrono::sys_days day = kDemoDay;
  // A folder holding the demo tracks (`kTracks`); without one (or for a track
  // missing there) each track is served as a few bytes that are no audio.
  std::filesystem::path media;
};

// The demo playlist's audio files, served under "media/musique".
inline constexpr std::array<std::string_view, 3> kTracks = {
    "aube-sur-avorane.ogg",
    "marche-des-eclats.ogg",
    "veille-au-phare.ogg",
};

// The folder where the build made the demo tracks (with sox), or an empty
// path when the build could not make them.
std::filesystem::path built_tracks();

// The route of a feed's document under the bases: "/nouvelles.json",
// "/musique.json", "/api/eclats/packs", "/api/monde" or "/api/votes/classement".
std::string route(Feed feed, const Bases& bases = {});

// The demo documents: a few news items, the three tracks, an open shop with
// three packs and a running bonus, level and guild boards, voters of the
// month and of all time.
std::string demo_document(Feed feed, std::chrono::sys_days day = kDemoDay);

// Serves the five demo documents and the tracks.
void mount(TestServer& server, const Options& options = {});

// Documents that put a feed's reader and rules to the test.
namespace documents {
// The demo content written with each record in the array form.
std::string array_form(Feed feed);
// A good document in which one declared key of a list entry is given twice.
std::string duplicate_key(Feed feed);
// Entries that break the feed's rules (each one dropped) among good ones.
std::string rule_breakers(Feed feed);
// The document padded with trailing white space to exactly `size` bytes
// (it must not be longer already).
std::string padded(std::string document, std::size_t size);
}  // namespace documents

// Scripted replies for one document.
namespace faults {
// 200 with the body, as "application/json".
Handler document(std::string body);
// 200 with the document padded to exactly `size` bytes.
Handler sized(std::string document, std::size_t size);
// 204 without a body.
Handler no_content();
// 301 to `location`, with a JSON body the launcher must not take.
Handler moved(std::string location, std::string body);
// 500 with an HTML error page.
Handler html_error();
// The head and the first half of the body, then nothing more.
Handler stalled(std::string body);
}  // namespace faults

}  // namespace testkit::feeds
