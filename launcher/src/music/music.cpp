/*
 * Turns the site's playlist body into the page's JSON reply: `command` fetches the feed, then
 * hands `feed::reply` the `parse` and `to_json` steps. A document that does not read as a whole
 * ends in an error, while an entry that reads but breaks a rule is dropped alone.
 */
#include "music/music.hpp"

#include <array>
#include <utility>

#include "feed/clip.hpp"

template <>
struct common::json::Schema<launcher_lib::music::Entry> {
  using T = launcher_lib::music::Entry;
  static constexpr std::string_view name = "Entry";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{field("titre", &T::titre), field("fichier", &T::fichier)};
};

template <>
struct common::json::Schema<launcher_lib::music::PlaylistFile> {
  static constexpr std::string_view name = "PlaylistFile";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{field("musiques", &launcher_lib::music::PlaylistFile::musiques)};
};

namespace launcher_lib::music {

namespace {

constexpr std::string_view kFolder = "/media/musique/";
constexpr std::array<std::string_view, 4> kExtensions = {".mp3", ".ogg", ".m4a", ".opus"};

}  // namespace

bool is_track_file(std::string_view name) noexcept {
  if (name.empty() || name.size() > kFileNameMax || name.front() == '.') return false;
  for (const char c : name) {
    // No slash or percent sign gets through, so the name stays one path segment. Two dots in a row
    // are allowed: "deux..points.ogg" passes.
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!allowed) return false;
  }
  for (const std::string_view extension : kExtensions)
    if (name.ends_with(extension)) return true;
  return false;
}

Result<std::vector<Track>> parse(std::string_view body, std::string_view site) {
  auto file = feed::read<PlaylistFile>(body);
  if (!file) return std::unexpected(std::move(file).error());
  std::vector<Track> tracks;
  for (const Entry& entry : file->musiques) {
    // Counts accepted tracks, not entries read: one refused entry followed by thirteen good ones
    // still gives twelve tracks.
    if (tracks.size() == kMaxTracks) break;
    if (!is_track_file(entry.fichier) || trim_white_space(entry.titre).empty()) continue;
    std::string url;
    url.reserve(site.size() + kFolder.size() + entry.fichier.size());
    url.append(site).append(kFolder).append(entry.fichier);
    tracks.push_back(Track{clip_text(entry.titre, kTitleMax), std::move(url)});
  }
  return tracks;
}

Json to_json(const std::vector<Track>& tracks) {
  Json reply = Json::array();
  for (const Track& track : tracks) reply.push_back({{"title", track.title}, {"url", track.url}});
  return reply;
}

boost::asio::awaitable<Result<Json>> command(http::Http http, std::string site) {
  // `site` is not moved here, because the lambda below needs it again to build each track's
  // address.
  auto body = co_await feed::fetch(std::move(http), site, feed::kPlaylist);
  co_return feed::reply(
      std::move(body), [&](std::string_view bytes) { return parse(bytes, site); }, to_json);
}

}  // namespace launcher_lib::music
