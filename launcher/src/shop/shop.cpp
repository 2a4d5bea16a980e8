#include "shop/shop.hpp"

#include <limits>
#include <utility>

#include "feed/clip.hpp"

namespace shop = launcher_lib::shop;

template <>
struct common::json::Schema<shop::PackEntry> {
  static constexpr std::string_view name = "PackEntry";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{
      field("pack", &shop::PackEntry::pack),
      field("eclats", &shop::PackEntry::eclats),
      field("price_cents", &shop::PackEntry::price_cents),
      optional_field("bonus_eclats", &shop::PackEntry::bonus_eclats),
  };
};

template <>
struct common::json::Schema<shop::CatalogFile> {
  static constexpr std::string_view name = "CatalogFile";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{
      optional_field("open", &shop::CatalogFile::open),
      optional_field("bonus", &shop::CatalogFile::bonus),
      optional_field("packs", &shop::CatalogFile::packs),
  };
};

namespace launcher_lib::shop {

namespace {

// The bonus is read from a generic value; nlohmann keeps the last of two
// equal keys, as the lenient rule wants.
using Value = nlohmann::json;

bool take(const Value& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool take(const Value& v, std::uint8_t& out) {
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint8_t>::max()) return false;
  out = static_cast<std::uint8_t>(v.get<std::uint64_t>());
  return true;
}

bool take(const Value& v, std::optional<std::int64_t>& out) {
  if (v.is_null()) {
    out.reset();
  } else if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
  } else if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
  } else {
    return false;
  }
  return true;
}

bool take(const Value& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool take(const Value& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// The five fields in declared order; the first three are required.
template <class Visit>
bool each_field(BonusEntry& bonus, Visit visit) {
  return visit(0, "name", bonus.name) && visit(1, "percent", bonus.percent) && visit(2, "ends_at", bonus.ends_at) &&
         visit(3, "pioneers", bonus.pioneers) && visit(4, "details", bonus.details);
}
constexpr std::size_t kBonusFields = 5;
constexpr std::size_t kBonusRequired = 2;  // name and percent; ends_at has a default in the object form

}  // namespace

bool is_pack_id(std::string_view id) noexcept {
  if (id.empty() || id.size() > kPackIdMax) return false;
  for (const char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::optional<BonusEntry> read_bonus(std::string_view json) {
  if (json.empty()) return std::nullopt;
  const Value value = Value::parse(json, nullptr, false);
  BonusEntry bonus;
  bool ok = false;
  if (value.is_object()) {
    ok = each_field(bonus, [&](std::size_t index, const char* key, auto& field) {
      const auto found = value.find(key);
      if (found == value.end()) return index >= kBonusRequired;
      return take(*found, field);
    });
  } else if (value.is_array()) {
    // In the array form ends_at must be given (it may be null).
    if (value.size() < kBonusRequired + 1 || value.size() > kBonusFields) return std::nullopt;
    ok = each_field(
        bonus, [&](std::size_t index, const char*, auto& field) { return index >= value.size() || take(value[index], field); });
  }
  if (!ok) return std::nullopt;
  return bonus;
}

Result<Catalog> parse(std::string_view body) {
  auto file = feed::read<CatalogFile>(body);
  if (!file) return std::unexpected(std::move(file).error());
  Catalog catalog;
  if (auto bonus = read_bonus(file->bonus.text)) {
    bonus->name = clip_text(bonus->name, kBonusNameMax);
    if (bonus->details) {
      bonus->details = clip_text(*bonus->details, kBonusDetailsMax);
      if (bonus->details->empty()) bonus->details.reset();
    }
    if (bonus->percent != 0 && !bonus->name.empty()) catalog.bonus = std::move(bonus);
  }
  // In place, in one pass, looking no further once eight packs are kept.
  std::vector<PackEntry>& packs = file->packs;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < packs.size() && kept < kMaxPacks; ++i) {
    if (!is_pack_id(packs[i].pack) || packs[i].eclats == 0 || packs[i].price_cents == 0) continue;
    if (i != kept) packs[kept] = std::move(packs[i]);
    ++kept;
  }
  packs.resize(kept);
  catalog.packs = std::move(packs);
  catalog.open = file->open && !catalog.packs.empty();
  return catalog;
}

Json to_json(const Catalog& catalog) {
  Json bonus(nullptr);
  if (catalog.bonus) {
    const BonusEntry& b = *catalog.bonus;
    bonus = Json::object();
    bonus["name"] = b.name;
    bonus["percent"] = b.percent;
    bonus["endsAt"] = b.ends_at ? Json(*b.ends_at) : Json(nullptr);
    bonus["pioneers"] = b.pioneers;
    bonus["details"] = b.details ? Json(*b.details) : Json(nullptr);
  }
  Json packs = Json::array();
  for (const PackEntry& p : catalog.packs)
    packs.push_back({{"id", p.pack}, {"eclats", p.eclats}, {"priceCents", p.price_cents}, {"bonusEclats", p.bonus_eclats}});
  Json reply = Json::object();
  reply["open"] = catalog.open;
  reply["bonus"] = std::move(bonus);
  reply["packs"] = std::move(packs);
  return reply;
}

boost::asio::awaitable<Result<Json>> command(http::Http http, std::string api) {
  auto body = co_await feed::fetch(std::move(http), std::move(api), feed::kShop);
  co_return feed::reply(std::move(body), parse, to_json);
}

}  // namespace launcher_lib::shop
