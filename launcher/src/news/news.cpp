/*
 * Reads the site's news body, keeps the items that pass the date and title rules, clips their
 * texts and writes them as JSON for the page. `command` joins these steps: the fetched body goes
 * through `parse`, then `to_json`, by way of `feed::reply`.
 */
#include "news/news.hpp"

#include <utility>

#include "feed/clip.hpp"

template <>
struct common::json::Schema<launcher_lib::news::NewsItem> {
  using T = launcher_lib::news::NewsItem;
  static constexpr std::string_view name = "NewsItem";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{
      field("date", &T::date),
      field("titre", &T::titre),
      field("texte", &T::texte),
      optional_field("etiquette", &T::etiquette),
  };
};

template <>
struct common::json::Schema<launcher_lib::news::NewsFile> {
  static constexpr std::string_view name = "NewsFile";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{field("nouvelles", &launcher_lib::news::NewsFile::nouvelles)};
};

namespace launcher_lib::news {

namespace {

// "YYYY-MM-DD" by shape: ten bytes, digits and two dashes.
bool is_day(std::string_view date) noexcept {
  // Settles the length before any index is used; "2026-12-3", with nine bytes, is refused here.
  if (date.size() != 10) return false;
  for (std::size_t i = 0; i < date.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    // Only the shape counts, not the calendar: "2026-13-45" is accepted.
    if (dash ? date[i] != '-' : (date[i] < '0' || date[i] > '9')) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<NewsItem>> parse(std::string_view body) {
  auto file = feed::read<NewsFile>(body);
  if (!file) return std::unexpected(std::move(file).error());
  std::vector<NewsItem> accepted;
  for (NewsItem& item : file->nouvelles) {
    // A refused item takes no place, so a seventh item can still be shown when an earlier one is
    // dropped.
    if (accepted.size() == kMaxItems) break;
    if (!is_day(item.date) || trim_white_space(item.titre).empty()) continue;
    item.titre = clip_text(item.titre, kTitleMax);
    item.texte = clip_text(item.texte, kTextMax);
    // A label made of spaces comes out empty, and `to_json` then leaves its key out.
    item.etiquette = clip_text(item.etiquette, kLabelMax);
    accepted.push_back(std::move(item));
  }
  return accepted;
}

Json to_json(const std::vector<NewsItem>& items) {
  Json reply = Json::array();
  for (const NewsItem& item : items) {
    Json entry = {{"date", item.date}, {"titre", item.titre}, {"texte", item.texte}};
    if (!item.etiquette.empty()) entry["etiquette"] = item.etiquette;
    reply.push_back(std::move(entry));
  }
  return reply;
}

boost::asio::awaitable<Result<Json>> command(http::Http http, std::string site) {
  auto body = co_await feed::fetch(std::move(http), std::move(site), feed::kNews);
  co_return feed::reply(std::move(body), parse, to_json);
}

}  // namespace launcher_lib::news
