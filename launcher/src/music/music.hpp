// The site's playlist: "musique.json", at most twelve tracks whose files are
// safe audio file names in the site's folder "media/musique".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "feed/fetch.hpp"

namespace launcher_lib::music {

using error::Result;
using feed::Json;

struct Entry {
  std::string titre;
  std::string fichier;  // a file name inside "media/musique"
};

struct PlaylistFile {
  std::vector<Entry> musiques;
};

struct Track {
  std::string title;  // at most 60 characters
  std::string url;    // {site}/media/musique/{fichier}
  bool operator==(const Track&) const = default;
};

inline constexpr std::size_t kMaxTracks = 12;
inline constexpr std::size_t kTitleMax = 60;
inline constexpr std::size_t kFileNameMax = 80;

// A file name the address can carry unescaped and that names an audio file:
// 1 to 80 bytes of "a"-"z", "0"-"9", "-", "." and "_", not starting with ".",
// ending with ".mp3", ".ogg", ".m4a" or ".opus".
bool is_track_file(std::string_view name) noexcept;

// The tracks of the accepted entries, the first twelve. BadReply when the
// body does not read as a PlaylistFile.
Result<std::vector<Track>> parse(std::string_view body, std::string_view site);

// [{"title", "url"}, ...].
Json to_json(const std::vector<Track>& tracks);

// The command `playlist`.
boost::asio::awaitable<Result<Json>> command(http::Http http, std::string site);

}  // namespace launcher_lib::music
