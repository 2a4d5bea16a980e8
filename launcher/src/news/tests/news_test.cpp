/*
 * Checks the news command from the served document to the exact text the page receives. Small
 * builders write the input items and the expected output, a table pairs documents with replies,
 * and further tests cover clipping, the body's size limit, the demo site and failures of the
 * request or the settings.
 */
#include <string>

#include <gtest/gtest.h>

#include "news/news.hpp"
#include "testkit/feed_fixture.hpp"

namespace launcher_lib::news {
namespace {

using namespace feed::test;

// `extra` lands just before the closing brace, so it has to start with its own comma, as in
// `,"etiquette":"Nouveau"`. The day is padded to two digits: item(3) is dated 2026-12-03 and
// titled "n3".
std::string item(int day, std::string extra = {}) {
  return R"({"date":"2026-12-)" + std::string(day < 10 ? "0" : "") + std::to_string(day) + R"(","titre":"n)" +
         std::to_string(day) + R"(","texte":"")" + extra + "}";
}

// The answer expected for `item(day)` without a label. The two have to change together, since
// replies are compared as text.
std::string reply_item(int day) {
  return R"({"date":"2026-12-)" + std::string(day < 10 ? "0" : "") + std::to_string(day) + R"(","titre":"n)" +
         std::to_string(day) + R"(","texte":""})";
}

std::string list(std::initializer_list<std::string> parts, const char* key = "nouvelles") {
  std::string out = std::string(R"({")") + key + R"(":[)";
  bool first = true;
  for (const auto& p : parts) {
    if (!first) out += ",";
    out += p;
    first = false;
  }
  return out + "]}";
}

class NewsTest : public FeedTest {
protected:
  std::string news() { return answer(command(client(), base())); }
};

// `what` is printed when a case fails, to tell which row of the table it was.
struct Case {
  const char* what;
  std::string document;
  std::string reply;
};

TEST_F(NewsTest, DocumentsAndWhatThePageGets) {
  // Left without its closing brace, so that the case using it can add a null label first. That
  // item stands seventh, past the six that are kept, and still fails the feed: the whole document
  // is read before the items are counted.
  const std::string bad = R"({"date":"2026-12-01","titre":"ok","texte":"")";
  // Two kinds of fault are kept apart here. A wrong type, a missing field or a repeated key gives
  // the bad reply for the whole feed, while a badly shaped date drops one item: with the third of
  // eight refused, items 1, 2, 4, 5, 6 and 7 are answered.
  const Case cases[] = {
      {"an empty list", R"({"nouvelles":[]})", "[]"},
      {"no list", "{}", kBadReply},
      {"a null list", R"({"nouvelles":null})", kBadReply},
      {"not a list", R"({"nouvelles":{}})", kBadReply},
      {"undeclared keys of any shape are skipped",
       R"({"v":{"a":[1,{"b":null}]},"nouvelles":[{"x":[],"date":"2026-12-01","titre":"t","texte":"x","y":{}}]})",
       R"([{"date":"2026-12-01","titre":"t","texte":"x"}])"},
      {"the label only when not empty after clipping",
       list({item(1, R"(,"etiquette":"Nouveau")"), item(2, R"(,"etiquette":"   ")"), item(3)}),
       R"([{"date":"2026-12-01","titre":"n1","texte":"","etiquette":"Nouveau"},)" + reply_item(2) + "," + reply_item(3) + "]"},
      {"a null label fails the whole feed, wherever it stands",
       list({item(1), item(2), item(3), item(4), item(5), item(6), bad + R"(,"etiquette":null})"}), kBadReply},
      {"a number in a text field", list({R"({"date":"2026-12-01","titre":5,"texte":""})"}), kBadReply},
      {"a null title", list({R"({"date":"2026-12-01","titre":null,"texte":""})"}), kBadReply},
      {"a missing text", list({R"({"date":"2026-12-01","titre":"t"})"}), kBadReply},
      {"a title given twice", testkit::feeds::documents::duplicate_key(Feed::News), kBadReply},
      {"nine good items give the first six",
       list({item(1), item(2), item(3), item(4), item(5), item(6), item(7), item(8), item(9)}),
       "[" + reply_item(1) + "," + reply_item(2) + "," + reply_item(3) + "," + reply_item(4) + "," + reply_item(5) + "," +
           reply_item(6) + "]"},
      {"a dropped item leaves its place to the seventh",
       list({item(1), item(2), R"({"date":"2026-12-3","titre":"t","texte":""})", item(4), item(5), item(6), item(7), item(8)}),
       "[" + reply_item(1) + "," + reply_item(2) + "," + reply_item(4) + "," + reply_item(5) + "," + reply_item(6) + "," +
           reply_item(7) + "]"},
      {"the date and title rules", testkit::feeds::documents::rule_breakers(Feed::News),
       R"([{"date":"2026-12-30","titre":"Gardée","texte":"premier"},)"
       R"({"date":"2026-13-45","titre":"forme juste","texte":"mois 13"},)"
       R"({"date":"2026-12-01","titre":" ","texte":"titre de contrôle","etiquette":"Note"}])"},
      {"the array form", testkit::feeds::documents::array_form(Feed::News),
       R"([{"date":"2026-12-30","titre":"La 0.9 arrive avec l'hiver","texte":"Trois nouveaux donjons.","etiquette":"Mise à jour"},)"
       R"({"date":"2026-12-24","titre":"Veillée du solstice","texte":""}])"},
      {"an item array without its text", R"({"nouvelles":[["2026-12-01","t"]]})", kBadReply},
      {"text after the value", R"({"nouvelles":[]} x)", kBadReply},
      {"white space around the value", " \r\n\t{\"nouvelles\":[]}\n ", "[]"},
      {"an empty body", "", kBadReply},
      {"bytes that are not UTF-8", "{\"nouvelles\":[{\"date\":\"2026-12-01\",\"titre\":\"\xe9t\xe9\",\"texte\":\"\"}]}",
       kBadReply},
  };
  for (const Case& c : cases) {
    serve(Feed::News, c.document);
    EXPECT_EQ(news(), c.reply) << c.what;
  }
}

TEST_F(NewsTest, TextsAreClippedToTheirMaxima) {
  // 90 and 700 characters, both over the limits of 80 and 600.
  const std::string title(90, 't');
  const std::string text(700, 'x');
  serve(Feed::News, list({R"({"date":"2026-12-01","titre":")" + title + R"(","texte":")" + text +
                          R"(","etiquette":"une étiquette bien trop longue"})"}));
  // The ellipsis counts toward each limit: 79 + 1 is 80 and 599 + 1 is 600. The label's 20 are
  // counted in characters, not bytes, since "é" takes two bytes in UTF-8 and "une étiquette bien
  // …" still fits.
  EXPECT_EQ(news(), R"([{"date":"2026-12-01","titre":")" + std::string(79, 't') + R"(…","texte":")" + std::string(599, 'x') +
                        R"(…","etiquette":"une étiquette bien …"}])");
}

TEST_F(NewsTest, TheDemoSiteHasSixItemsToShow) {
  auto reply = runtime_.block_on(command(client(), base()));
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(reply->size(), 6u);
  EXPECT_EQ((*reply)[0]["titre"], "La 0.9 arrive avec l'hiver");
  // The third demo item has no label, so its key must be absent rather than empty.
  EXPECT_FALSE((*reply)[2].contains("etiquette"));
  EXPECT_EQ(server_.requests().at(0).target, "/nouvelles.json");
}

TEST_F(NewsTest, ABodyOverItsLimitFailsHoweverFewItemsItHolds) {
  // One byte over the limit fails although the list is empty; the same list at exactly 65,536
  // bytes is accepted below.
  serve(Feed::News, faults::sized(R"({"nouvelles":[]})", 65'537));
  EXPECT_EQ(news(), kBadReply);
  serve(Feed::News, faults::sized(R"({"nouvelles":[]})", 65'536));
  EXPECT_EQ(news(), "[]");
}

TEST_F(NewsTest, FailuresReachThePage) {
  // A 204 is a success status in HTTP, yet it counts as a refusal here because it brings no
  // document.
  serve(Feed::News, faults::no_content());
  EXPECT_EQ(news(), R"({"kind":"error","message":"Le site a refusé la demande (204 No Content)."})");
  const std::string settings = answer(command(broken_client(), base()));
  // Only the start of the message is compared; the detail after it is left open and printed on
  // failure.
  EXPECT_TRUE(settings.starts_with(R"({"kind":"error","message":"Réglages du lanceur invalides : )")) << settings;
}

}  // namespace
}  // namespace launcher_lib::news
