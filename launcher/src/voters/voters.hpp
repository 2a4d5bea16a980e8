// The voters ranking: "api/votes/classement", the month's and the all-time
// voters, twenty each. A failure reaches the page as null (with a DEBUG
// event), except the shared client's set-up error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>
#include <boost/asio/awaitable.hpp>

#include "feed/fetch.hpp"

namespace launcher_lib::voters {

using error::Result;
using feed::Json;

struct VoterEntry {
  std::uint32_t rank = 0;  // the site's own
  std::optional<std::string> name;
  std::optional<std::uint8_t> breed;
  std::optional<std::uint16_t> level;
  std::uint64_t votes = 0;
  bool operator==(const VoterEntry&) const = default;
};

struct VotersFile {
  std::optional<std::int64_t> month_ends_at;
  std::vector<VoterEntry> this_month;
  std::vector<VoterEntry> all_time;
};

struct Voters {
  std::optional<std::int64_t> month_ends_at;  // only when greater than 0
  std::vector<VoterEntry> this_month;
  std::vector<VoterEntry> all_time;
};

inline constexpr std::size_t kMaxVoters = 20;
inline constexpr std::size_t kNameMax = 20;
inline constexpr std::string_view kUnavailable = "classement des voteurs indisponible";

// The first twenty voters with a rank, names clipped (a blank name becomes
// none, and a voter without a name shows neither class nor level).
std::vector<VoterEntry> clip_list(std::vector<VoterEntry> voters);

// BadReply when the body does not read as a VotersFile.
Result<Voters> parse(std::string_view body);

// {"monthEndsAt", "thisMonth": [{"rank", "name", "breed", "level", "votes"}],
// "allTime": [...]}.
Json to_json(const Voters& voters);

// The command `voters`: the Voters, or null after a DEBUG event on `log`;
// only the shared client's set-up error is an error.
boost::asio::awaitable<Result<Json>> command(http::Http http, std::string api, spdlog::logger& log);

}  // namespace launcher_lib::voters
