/*
 * Fetches the state of the game world and turns it into the online count and two ranked boards for
 * the page. The document is first read into entry types that mirror its keys, then board filters,
 * clips and ranks them into row types, which to_json writes out. Ranks come from this code, not
 * from the document, so the order of the entries decides them.
 */
#include "world/world.hpp"

#include <utility>

#include "feed/clip.hpp"

namespace world = launcher_lib::world;

// An entry without a breed keeps the member's default of 0, but one without a level makes the
// whole document unreadable, not just that entry.
template <>
struct common::json::Schema<world::LevelEntry> {
  static constexpr std::string_view name = "LevelEntry";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{
      field("name", &world::LevelEntry::name),
      optional_field("breed", &world::LevelEntry::breed),
      field("level", &world::LevelEntry::level),
  };
};

template <>
struct common::json::Schema<world::GuildEntry> {
  static constexpr std::string_view name = "GuildEntry";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{
      field("name", &world::GuildEntry::name),
      optional_field("members", &world::GuildEntry::members),
      optional_field("experience", &world::GuildEntry::experience),
  };
};

template <>
struct common::json::Schema<world::WorldFile> {
  static constexpr std::string_view name = "WorldFile";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{
      optional_field("online", &world::WorldFile::online),
      optional_field("levels", &world::WorldFile::levels),
      optional_field("guilds", &world::WorldFile::guilds),
  };
};

namespace launcher_lib::world {

namespace {

// The named entries in order, ranked from 1, at most ten, each made a row.
template <class Row, class Entry, class MakeRow>
std::vector<Row> board(std::vector<Entry>& entries, MakeRow make_row) {
  // Row appears only in the return type, so callers must name it; the other types are deduced.
  std::vector<Row> rows;
  for (Entry& entry : entries) {
    if (rows.size() == kMaxRows) break;
    // Trimming only decides whether the name is blank; clip_text receives the untrimmed name.
    if (trim_white_space(entry.name).empty()) continue;
    // The rank is taken before the row is added, so it starts at 1. For names "a", blank, "c", the
    // last finds one row and gets rank 2.
    rows.push_back(make_row(static_cast<std::uint32_t>(rows.size() + 1), clip_text(entry.name, kNameMax), entry));
  }
  return rows;
}

}  // namespace

Result<World> parse(std::string_view body) {
  auto file = feed::read<WorldFile>(body);
  if (!file) return std::unexpected(std::move(file).error());
  World world;
  world.online = file->online;
  world.levels = board<LevelRow>(file->levels, [](std::uint32_t rank, std::string name, const LevelEntry& e) {
    return LevelRow{rank, std::move(name), e.breed, e.level};
  });
  world.guilds = board<GuildRow>(file->guilds, [](std::uint32_t rank, std::string name, const GuildEntry& e) {
    return GuildRow{rank, std::move(name), e.members, e.experience};
  });
  return world;
}

Json to_json(const World& world) {
  Json levels = Json::array();
  for (const LevelRow& row : world.levels)
    levels.push_back({{"rank", row.rank}, {"name", row.name}, {"breed", row.breed}, {"level", row.level}});
  Json guilds = Json::array();
  for (const GuildRow& row : world.guilds)
    guilds.push_back({{"rank", row.rank}, {"name", row.name}, {"members", row.members}, {"experience", row.experience}});
  Json reply = Json::object();
  // Tests presence, not value: 0 players online is written as 0, and null means the document gave
  // no count.
  reply["online"] = world.online ? Json(*world.online) : Json(nullptr);
  reply["levels"] = std::move(levels);
  reply["guilds"] = std::move(guilds);
  return reply;
}

boost::asio::awaitable<Result<Json>> command(http::Http http, std::string api, spdlog::logger& log) {
  // Must come before the fetch, which takes http away by move.
  if (const auto& failed = http.setup_error()) co_return std::unexpected(*failed);
  auto body = co_await feed::fetch(std::move(http), std::move(api), feed::kWorld);
  co_return feed::reply_or_null(feed::reply(std::move(body), parse, to_json), kUnavailable, log);
}

}  // namespace launcher_lib::world
