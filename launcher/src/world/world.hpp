// The state of the game world: "api/monde", the number of players online and
// the level and guild boards, ten ranked rows each. A failure reaches the page
// as null (with a DEBUG event), except the shared client's set-up error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>
#include <boost/asio/awaitable.hpp>

#include "feed/fetch.hpp"

namespace launcher_lib::world {

using error::Result;
using feed::Json;

struct LevelEntry {
  std::string name;
  std::uint8_t breed = 0;
  std::uint16_t level = 0;
};

struct GuildEntry {
  std::string name;
  std::uint32_t members = 0;
  std::uint64_t experience = 0;
};

struct WorldFile {
  std::optional<std::uint32_t> online;
  std::vector<LevelEntry> levels;
  std::vector<GuildEntry> guilds;
};

struct LevelRow {
  std::uint32_t rank = 0;  // 1 to 10: the place among the kept entries
  std::string name;        // at most 30 characters
  std::uint8_t breed = 0;
  std::uint16_t level = 0;
  bool operator==(const LevelRow&) const = default;
};

struct GuildRow {
  std::uint32_t rank = 0;
  std::string name;
  std::uint32_t members = 0;
  std::uint64_t experience = 0;
  bool operator==(const GuildRow&) const = default;
};

struct World {
  std::optional<std::uint32_t> online;
  std::vector<LevelRow> levels;
  std::vector<GuildRow> guilds;
};

inline constexpr std::size_t kMaxRows = 10;
inline constexpr std::size_t kNameMax = 30;
inline constexpr std::string_view kUnavailable = "état du monde indisponible";

// The boards: entries with a name that is not blank, in the document's order,
// ranked from 1, the first ten of each. BadReply when the body does not read
// as a WorldFile.
Result<World> parse(std::string_view body);

// {"online", "levels": [{"rank", "name", "breed", "level"}], "guilds": [{"rank",
// "name", "members", "experience"}]}.
Json to_json(const World& world);

// The command `world`: the World, or null after a DEBUG event on `log`; only
// the shared client's set-up error is an error.
boost::asio::awaitable<Result<Json>> command(http::Http http, std::string api, spdlog::logger& log);

}  // namespace launcher_lib::world
