/*
 * Reads an account from the server's JSON and writes it back in one fixed shape. Account::read
 * looks at the first meaningful byte to choose the object or the array schema, and the strict
 * reader fills AccountFields. The VIP part is held back as raw text and goes through
 * Vip::deserialize, which follows looser rules: a value it does not understand means no VIP
 * instead of a failed account. Account::serialize writes the object form with every key present.
 */
#include "api/account.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

#include <locale.h>

#include "common/json_reader.hpp"

namespace launcher_lib::api {

namespace {

// The account as the strict reader takes it; "vip" is kept as text for the
// lenient reading.
struct AccountFields {
  std::string username;
  std::optional<std::uint64_t> eclats;
  // Stays empty when the key is absent, which is how Account::read tells a missing VIP from a
  // given one.
  common::json::Raw vip;
  std::optional<ModeratorSeat> moderator;
  std::optional<ModeratorSeat> animator;
  bool beta = false;
};

// The array form, whose first two elements are required.
struct AccountList : AccountFields {};

}  // namespace
}  // namespace launcher_lib::api

namespace cj = common::json;

template <>
struct cj::Schema<launcher_lib::api::ModeratorSeat> {
  static constexpr std::string_view name = "ModeratorSeat";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{field("character", &launcher_lib::api::ModeratorSeat::character)};
};

template <>
struct cj::Schema<launcher_lib::api::AccountFields> {
  using A = launcher_lib::api::AccountFields;
  static constexpr std::string_view name = "Account";
  static constexpr Form form = Form::FlatStruct;
  // Only the username is required in the object form.
  static constexpr auto fields = std::tuple{
      field("username", &A::username),          optional_field("eclats", &A::eclats),
      optional_field("vip", &A::vip),           optional_field("moderator", &A::moderator),
      optional_field("animator", &A::animator), optional_field("beta", &A::beta),
  };
};

template <>
struct cj::Schema<launcher_lib::api::AccountList> {
  using A = launcher_lib::api::AccountFields;
  static constexpr std::string_view name = "Account";
  static constexpr Form form = Form::TupleStruct;
  // The order of this list matters because array elements carry no key. Here eclats is a required
  // field although its member is a std::optional.
  static constexpr auto fields = std::tuple{
      field("username", &A::username),          field("eclats", &A::eclats),
      optional_field("vip", &A::vip),           optional_field("moderator", &A::moderator),
      optional_field("animator", &A::animator), optional_field("beta", &A::beta),
  };
};

namespace launcher_lib::api {

namespace {

// Skips the four white space characters of JSON. Empty or blank text gives false, so the object
// reader gets it and reports the error.
bool starts_as_array(std::string_view text) {
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    return c == '[';
  }
  return false;
}

// The JSON text with every number beyond a double's range (which the
// generic parser refuses) written as an empty array: such a number is never
// a level, an end or a flag, and an empty array gives the same verdict,
// while under any other key it is skipped like any value. Strings are copied
// as they are.
std::string with_huge_numbers_as_arrays(std::string_view text) {
  // Created once and kept for the life of the process. The C locale fixes the decimal point as a
  // dot whatever locale the program runs in. If it cannot be created, numbers are copied
  // unchanged.
  static const locale_t c_numbers = ::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  const auto number_byte = [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  };
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    std::size_t end = i + 1;
    // A string is copied in one piece, so that "1e999" inside quotes is not taken for a number. An
    // escape moves two bytes, which keeps an escaped quote from ending the string and may step
    // past the end, hence the limit below.
    if (c == '"') {
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, text.size());
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      while (end < text.size() && number_byte(text[end])) ++end;
      // strtod_l needs a terminated string, which a view into the text is not.
      const std::string number(text.substr(i, end - i));
      // 1e999 and -1e999 both become infinite and are replaced. A number too small for a double
      // does not, and is copied.
      if (c_numbers != static_cast<locale_t>(nullptr) && std::isinf(::strtod_l(number.c_str(), nullptr, c_numbers))) {
        out += "[]";
        i = end;
        continue;
      }
    }
    // Copies a whole string, a whole number or a single other byte.
    out.append(text.substr(i, end - i));
    i = end;
  }
  return out;
}

// An empty result has two meanings, and ok tells them apart: null is a valid "no end", while a
// fraction, a text or an integer above 9223372036854775807 is refused.
std::optional<std::int64_t> until_from(const nlohmann::json& value, bool& ok) {
  ok = true;
  if (value.is_null()) return std::nullopt;
  // The parser also counts unsigned values as integers, so they are excluded here and get their
  // range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(n);
  }
  ok = false;
  return std::nullopt;
}

// The VIP of a parsed value by the lenient rules; none when not understood.
std::optional<Vip> vip_from(const nlohmann::json& value) {
  // A null pointer means that the key was missing, which is not the same as a JSON null.
  const nlohmann::json* level = nullptr;
  const nlohmann::json* until = nullptr;
  const nlohmann::json* lifetime = nullptr;
  if (value.is_object()) {
    // A key given twice counts with its last value (the parser keeps it).
    if (auto it = value.find("level"); it != value.end()) level = &*it;
    if (auto it = value.find("until"); it != value.end()) until = &*it;
    if (auto it = value.find("lifetime"); it != value.end()) lifetime = &*it;
  } else if (value.is_array() && value.size() == 3) {
    // The array form is positional and must have exactly three elements.
    level = &value[0];
    until = &value[1];
    lifetime = &value[2];
  } else {
    return std::nullopt;
  }
  Vip vip;
  // A missing or null level is allowed and stays empty, but an unknown one discards the whole VIP.
  if (level != nullptr && !level->is_null()) {
    vip.level = vip_level_from(*level);
    if (!vip.level) return std::nullopt;
  }
  if (until != nullptr) {
    bool ok = false;
    vip.until = until_from(*until, ok);
    if (!ok) return std::nullopt;
  }
  // The only required part: without a real boolean there is no VIP, whatever the other two say.
  if (lifetime == nullptr || !lifetime->is_boolean()) return std::nullopt;
  vip.lifetime = lifetime->get<bool>();
  return vip;
}

}  // namespace

// Accepts the plain name, or an object with that name as its only key and null as its value, such
// as {"vipPlus": null}. Names are compared with case.
std::optional<VipLevel> vip_level_from(const nlohmann::json& value) {
  const std::string* name = nullptr;
  if (value.is_string()) {
    name = value.get_ptr<const std::string*>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    name = &value.begin().key();
  }
  if (name == nullptr) return std::nullopt;
  if (*name == "vip") return VipLevel::Vip;
  if (*name == "vipPlus") return VipLevel::VipPlus;
  return std::nullopt;
}

std::string_view vip_level_name(VipLevel level) noexcept { return level == VipLevel::Vip ? "vip" : "vipPlus"; }

// An error means that the text could not be parsed at all. A parsed value that is not understood
// is a success holding no VIP.
std::expected<std::optional<Vip>, std::string> Vip::deserialize(std::string_view text) {
  // The last argument turns exceptions off, so a failure comes back as a discarded value.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  // Well-formed JSON the generic parser still refuses holds a number beyond
  // a double's range: well-formed is all that is asked of the value.
  if (value.is_discarded()) value = nlohmann::json::parse(with_huge_numbers_as_arrays(text), nullptr, false);
  if (value.is_discarded()) return std::unexpected(std::string("invalid vip value"));
  // For example, "until": 1e999 arrives here as an empty array, until_from refuses it and the
  // result is no VIP. The same number under an unknown key changes nothing.
  return vip_from(value);
}

// An empty seat is written as null, so the key is present either way.
void ModeratorSeat::serialize(const std::optional<ModeratorSeat>& seat, std::string_view key, Json& into) {
  const std::string name(key);
  if (!seat) {
    into[name] = nullptr;
    return;
  }
  Json value = Json::object();
  value["character"] = seat->character;
  into[name] = std::move(value);
}

std::expected<Account, std::string> Account::read(std::string_view body) {
  AccountFields fields;
  if (starts_as_array(body)) {
    auto list = cj::read<AccountList>(body);
    if (!list) return std::unexpected(list.error().text());
    // AccountList adds no members of its own, so moving it into its base loses nothing. Both forms
    // then share the code below.
    fields = std::move(*list);
  } else {
    auto object = cj::read<AccountFields>(body);
    if (!object) return std::unexpected(object.error().text());
    fields = std::move(*object);
  }
  Account account;
  account.username = std::move(fields.username);
  account.eclats = fields.eclats;
  if (!fields.vip.text.empty()) {  // absent: no VIP
    auto vip = Vip::deserialize(fields.vip.text);
    // Only text that could not be parsed fails the account.
    if (!vip) return std::unexpected(std::move(vip).error());
    // The expected holds an optional, so this may well store no VIP, for instance after a JSON
    // null.
    account.vip = *vip;
  }
  account.moderator = std::move(fields.moderator);
  account.animator = std::move(fields.animator);
  account.beta = fields.beta;
  return account;
}

// Absent values are written as null instead of being left out, and the VIP always takes the object
// form, whichever form was read.
Json Account::serialize() const {
  Json profile = Json::object();
  profile["username"] = username;
  // Both branches are wrapped in Json because the conditional operator needs one common type.
  profile["eclats"] = eclats ? Json(*eclats) : Json(nullptr);
  if (vip) {
    Json value = Json::object();
    value["level"] = vip->level ? Json(vip_level_name(*vip->level)) : Json(nullptr);
    value["until"] = vip->until ? Json(*vip->until) : Json(nullptr);
    value["lifetime"] = vip->lifetime;
    profile["vip"] = std::move(value);
  } else {
    profile["vip"] = nullptr;
  }
  ModeratorSeat::serialize(moderator, "moderator", profile);
  ModeratorSeat::serialize(animator, "animator", profile);
  profile["beta"] = beta;
  return profile;
}

}  // namespace launcher_lib::api
