/*
 * Fetches the voters ranking, cleans both of its lists by the same rules and writes them as the
 * page's JSON. The schemas tell the reader which keys a document must have, and command hands
 * parse and to_json to the shared feed code as its two steps. The clipping happens in parse, so
 * to_json writes what it is given without checking it again.
 */
#include "voters/voters.hpp"

#include <utility>

#include "feed/clip.hpp"

namespace voters = launcher_lib::voters;

template <>
struct common::json::Schema<voters::VoterEntry> {
  static constexpr std::string_view name = "VoterEntry";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{
      field("rank", &voters::VoterEntry::rank),
      optional_field("name", &voters::VoterEntry::name),
      optional_field("breed", &voters::VoterEntry::breed),
      optional_field("level", &voters::VoterEntry::level),
      field("votes", &voters::VoterEntry::votes),
  };
};

template <>
struct common::json::Schema<voters::VotersFile> {
  static constexpr std::string_view name = "VotersFile";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{
      optional_field("month_ends_at", &voters::VotersFile::month_ends_at),
      optional_field("this_month", &voters::VotersFile::this_month),
      optional_field("all_time", &voters::VotersFile::all_time),
  };
};

namespace launcher_lib::voters {

namespace {

// An optional field of a record: its value, or null.
template <class T>
Json value_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json list_json(const std::vector<VoterEntry>& list) {
  Json out = Json::array();
  for (const VoterEntry& v : list)
    out.push_back({{"rank", v.rank},
                   {"name", value_or_null(v.name)},
                   {"breed", value_or_null(v.breed)},
                   {"level", value_or_null(v.level)},
                   {"votes", v.votes}});
  return out;
}

}  // namespace

// Ranks are kept as given, not renumbered: ranks 3, 0, 5 give 3, 5.
std::vector<VoterEntry> clip_list(std::vector<VoterEntry> voters) {
  std::vector<VoterEntry> kept;
  for (VoterEntry& voter : voters) {
    // Counts the kept voters, so one skipped for rank 0 takes none of the twenty places.
    if (kept.size() == kMaxVoters) break;
    if (voter.rank == 0) continue;
    if (voter.name) {
      voter.name = clip_text(*voter.name, kNameMax);
      // Has to come before the next test, so that a name clipped to nothing also loses its breed
      // and level.
      if (voter.name->empty()) voter.name.reset();
    }
    if (!voter.name) {
      voter.breed.reset();
      voter.level.reset();
    }
    kept.push_back(std::move(voter));
  }
  return kept;
}

Result<Voters> parse(std::string_view body) {
  auto file = feed::read<VotersFile>(body);
  if (!file) return std::unexpected(std::move(file).error());
  Voters result;
  // An end of 0 or below stays unset here and is written as null.
  if (file->month_ends_at && *file->month_ends_at > 0) result.month_ends_at = file->month_ends_at;
  result.this_month = clip_list(std::move(file->this_month));
  result.all_time = clip_list(std::move(file->all_time));
  return result;
}

Json to_json(const Voters& voters) {
  Json reply = Json::object();
  reply["monthEndsAt"] = value_or_null(voters.month_ends_at);
  reply["thisMonth"] = list_json(voters.this_month);
  reply["allTime"] = list_json(voters.all_time);
  return reply;
}

boost::asio::awaitable<Result<Json>> command(http::Http http, std::string api, spdlog::logger& log) {
  // Tested before http is moved into the fetch. This error is returned as it is, without passing
  // through reply_or_null.
  if (const auto& failed = http.setup_error()) co_return std::unexpected(*failed);
  auto body = co_await feed::fetch(std::move(http), std::move(api), feed::kVoters);
  co_return feed::reply_or_null(feed::reply(std::move(body), parse, to_json), kUnavailable, log);
}

}  // namespace launcher_lib::voters
