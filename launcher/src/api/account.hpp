// The account record of the site's "compte" reply and the profile the page
// is given for it.
//
// Reading is strict for the record and lenient for the VIP status alone: a
// VIP value that cannot be understood counts as no VIP.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace launcher_lib::api {

using Json = nlohmann::ordered_json;

enum class VipLevel { Vip, VipPlus };

// "vip" and "vipPlus" (compared exactly), or an object whose one key is such
// a name with the value null; anything else is none.
std::optional<VipLevel> vip_level_from(const nlohmann::json& value);
std::string_view vip_level_name(VipLevel level) noexcept;

struct Vip {
  std::optional<VipLevel> level;
  std::optional<std::int64_t> until;  // seconds since 1970-01-01 UTC
  bool lifetime = false;

  // Reads the text of the "vip" value: none for null or for any value these
  // rules do not understand; an error only when the text is not JSON.
  static std::expected<std::optional<Vip>, std::string> deserialize(std::string_view text);

  bool operator==(const Vip&) const = default;
};

// A moderator or animator seat: the character the seat plays.
struct ModeratorSeat {
  std::string character;

  // Writes the seat under `key`: null, or {"character": ...}.
  static void serialize(const std::optional<ModeratorSeat>& seat, std::string_view key, Json& into);

  bool operator==(const ModeratorSeat&) const = default;
};

struct Account {
  std::string username;
  std::optional<std::uint64_t> eclats;
  std::optional<Vip> vip;
  std::optional<ModeratorSeat> moderator;
  std::optional<ModeratorSeat> animator;
  bool beta = false;

  // The body of a "compte" reply: an object, or the array of the fields in
  // order (username and eclats present, at most six); the reader's reason
  // when it is not an account.
  static std::expected<Account, std::string> read(std::string_view body);

  // The profile: compact JSON with the members username, eclats, vip,
  // moderator, animator and beta, in this order.
  Json serialize() const;

  bool operator==(const Account&) const = default;
};

}  // namespace launcher_lib::api
