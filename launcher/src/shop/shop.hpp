// The shop's catalogue: "api/eclats/packs", whether purchases are open, the
// bonus that may be running and at most eight packs the page can show safely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/json_reader.hpp"
#include "feed/fetch.hpp"

namespace launcher_lib::shop {

using error::Result;
using feed::Json;

struct BonusEntry {
  std::string name;
  std::uint8_t percent = 0;             // extra shards, in percent
  std::optional<std::int64_t> ends_at;  // Unix time in seconds; none: no end
  bool pioneers = false;                // only for members of a pioneer guild
  std::optional<std::string> details;
  bool operator==(const BonusEntry&) const = default;
};

struct PackEntry {
  std::string pack;  // the identifier
  std::uint64_t eclats = 0;
  std::uint32_t price_cents = 0;
  std::uint64_t bonus_eclats = 0;
  bool operator==(const PackEntry&) const = default;
};

struct CatalogFile {
  bool open = false;
  common::json::Raw bonus;  // any value, read leniently; empty when absent
  std::vector<PackEntry> packs;
};

struct Catalog {
  bool open = false;
  std::optional<BonusEntry> bonus;  // name and details clipped
  std::vector<PackEntry> packs;     // at most 8
};

inline constexpr std::size_t kMaxPacks = 8;
inline constexpr std::size_t kPackIdMax = 40;
inline constexpr std::size_t kBonusNameMax = 40;
inline constexpr std::size_t kBonusDetailsMax = 400;

// 1 to 40 bytes of "a"-"z", "0"-"9" and "-".
bool is_pack_id(std::string_view id) noexcept;

// The bonus read from any JSON text by the lenient rule: an object (a key
// given twice counts with its last value) or an array of 3 to 5 values;
// anything else, or a value that breaks a field's type, gives none.
std::optional<BonusEntry> read_bonus(std::string_view json);

// BadReply when the body does not read as a CatalogFile; a bonus that does
// not read is only dropped.
Result<Catalog> parse(std::string_view body);

// {"open", "bonus": null | {"name", "percent", "endsAt", "pioneers",
// "details"}, "packs": [{"id", "eclats", "priceCents", "bonusEclats"}]}.
Json to_json(const Catalog& catalog);

// The command `shop`.
boost::asio::awaitable<Result<Json>> command(http::Http http, std::string api);

}  // namespace launcher_lib::shop
