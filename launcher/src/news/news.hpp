// The site's news: "nouvelles.json", at most six items in the site's order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "feed/fetch.hpp"

namespace launcher_lib::news {

using error::Result;
using feed::Json;

// One news item; after `parse`, its texts are clipped.
struct NewsItem {
  std::string date;       // "YYYY-MM-DD" by shape only
  std::string titre;      // at most 80 characters after parse
  std::string texte;      // at most 600
  std::string etiquette;  // at most 20; empty when absent
};

struct NewsFile {
  std::vector<NewsItem> nouvelles;
};

inline constexpr std::size_t kMaxItems = 6;
inline constexpr std::size_t kTitleMax = 80;
inline constexpr std::size_t kTextMax = 600;
inline constexpr std::size_t kLabelMax = 20;

// The accepted items, clipped: those with a date of the right shape and a
// title that is not blank, the first six of them. BadReply when the body does
// not read as a NewsFile.
Result<std::vector<NewsItem>> parse(std::string_view body);

// The page's form: [{"date", "titre", "texte"[, "etiquette" when not empty]}].
Json to_json(const std::vector<NewsItem>& items);

// The command `news`: fetch from the site's address, read, answer.
boost::asio::awaitable<Result<Json>> command(http::Http http, std::string site);

}  // namespace launcher_lib::news
