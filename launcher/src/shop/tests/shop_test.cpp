#include <string>

#include <gtest/gtest.h>

#include "shop/shop.hpp"
#include "testkit/feed_fixture.hpp"

namespace launcher_lib::shop {
namespace {

using namespace feed::test;

std::string pack(const std::string& id, const std::string& rest = R"("eclats":500,"price_cents":499)") {
  return R"({"pack":")" + id + R"(",)" + rest + "}";
}
std::string pack_reply(const std::string& id, const std::string& rest = R"("eclats":500,"priceCents":499,"bonusEclats":0)") {
  return R"({"id":")" + id + R"(",)" + rest + "}";
}

// A catalogue with a good pack and the given bonus value.
std::string with_bonus(const std::string& bonus) {
  return R"({"open":true,"bonus":)" + bonus + R"(,"packs":[)" + pack("p") + "]}";
}
std::string bonus_reply(const std::string& bonus) {
  return R"({"open":true,"bonus":)" + bonus + R"(,"packs":[)" + pack_reply("p") + "]}";
}

class ShopTest : public FeedTest {
protected:
  std::string shop() { return answer(command(client(), base())); }
};

TEST_F(ShopTest, CataloguesAndWhatThePageGets) {
  std::string nine = R"({"open":true,"packs":[)";
  std::string eight = R"({"open":true,"bonus":null,"packs":[)";
  for (int n = 1; n <= 9; ++n) {
    nine += (n > 1 ? "," : "") + pack("p" + std::to_string(n));
    if (n <= 8) eight += (n > 1 ? "," : "") + pack_reply("p" + std::to_string(n));
  }
  nine += "]}";
  eight += "]}";
  std::string nine_one_bad = R"({"open":true,"packs":[)";
  std::string eight_of_nine = R"({"open":true,"bonus":null,"packs":[)";
  for (int n = 1; n <= 10; ++n) {
    const std::string id = n == 3 ? "P3" : "p" + std::to_string(n);
    nine_one_bad += (n > 1 ? "," : "") + pack(id);
    if (n != 3 && n <= 9) eight_of_nine += std::string(n > 1 ? "," : "") + pack_reply(id);
  }
  nine_one_bad += "]}";
  eight_of_nine += "]}";
  const std::string forty(40, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {"{}", R"({"open":false,"bonus":null,"packs":[]})"},
      {"[]", R"({"open":false,"bonus":null,"packs":[]})"},
      {R"({"open":true,"packs":[]})", R"({"open":false,"bonus":null,"packs":[]})"},
      {R"({"open":true,"packs":[)" + pack("Bourse") + "]}", R"({"open":false,"bonus":null,"packs":[]})"},
      {nine, eight},
      {nine_one_bad, eight_of_nine},
      {R"({"open":true,"packs":[)" + pack(forty) + "," + pack(forty + "a") + "]}",
       R"({"open":true,"bonus":null,"packs":[)" + pack_reply(forty) + "]}"},
      {R"({"open":true,"packs":[)" + pack("a", R"("eclats":18446744073709551615,"price_cents":4294967295,"bonus_eclats":7)") +
           "]}",
       R"({"open":true,"bonus":null,"packs":[)" +
           pack_reply("a", R"("eclats":18446744073709551615,"priceCents":4294967295,"bonusEclats":7)") + "]}"},
      {testkit::feeds::documents::rule_breakers(Feed::Shop),
       R"({"open":true,"bonus":null,"packs":[)" + pack_reply("bourse") + "," +
           pack_reply("coffre-2", R"("eclats":1100,"priceCents":999,"bonusEclats":0)") + "]}"},
      {testkit::feeds::documents::array_form(Feed::Shop),
       R"({"open":true,"bonus":{"name":"Fêtes de fin d'année","percent":20,"endsAt":null,"pioneers":false,"details":null},"packs":[)" +
           pack_reply("bourse") + "," + pack_reply("coffre", R"("eclats":1100,"priceCents":999,"bonusEclats":100)") + "]}"},
      // The catalogue fails as a whole.
      {R"({"open":null})", kBadReply},
      {R"({"open":"oui"})", kBadReply},
      {R"({"packs":null})", kBadReply},
      {R"({"packs":{}})", kBadReply},
      {R"({"packs":[)" + pack("a", R"("eclats":500,"price_cents":4294967296)") + "]}", kBadReply},
      {R"({"packs":[)" + pack("a", R"("eclats":-500,"price_cents":499)") + "]}", kBadReply},
      {R"({"packs":[)" + pack("a", R"("eclats":500.0,"price_cents":499)") + "]}", kBadReply},
      {R"({"packs":[{"pack":"a","eclats":500}]})", kBadReply},
      {R"({"packs":[["a",500]]})", kBadReply},
      {testkit::feeds::documents::duplicate_key(Feed::Shop), kBadReply},
      {R"({"open":true,"bonus":{"name":"x","percent":10)", kBadReply},
      {R"({"open":true,"bonus":{"name":"x","percent":10}} {})", kBadReply},
  };
  for (const auto& [document, reply] : cases) {
    serve(Feed::Shop, document);
    EXPECT_EQ(shop(), reply) << document;
  }
}

TEST_F(ShopTest, TheBonusIsReadLeniently) {
  const std::string long_name(41, 'b');
  const std::pair<std::string, std::string> cases[] = {
      {R"({"name":"Noël","percent":20})", R"({"name":"Noël","percent":20,"endsAt":null,"pioneers":false,"details":null})"},
      {R"({"name":"Noël","percent":255,"ends_at":1500000000,"pioneers":true,"details":"  Détails  ","x":[1]})",
       R"({"name":"Noël","percent":255,"endsAt":1500000000,"pioneers":true,"details":"Détails"})"},
      {R"({"name":"Noël","percent":20,"ends_at":-3,"details":"   "})",
       R"({"name":"Noël","percent":20,"endsAt":-3,"pioneers":false,"details":null})"},
      {R"({"name":"un","name":"deux","percent":5,"percent":6})",
       R"({"name":"deux","percent":6,"endsAt":null,"pioneers":false,"details":null})"},
      {R"({"name":")" + long_name + R"(","percent":1})",
       R"({"name":")" + std::string(39, 'b') + R"(…","percent":1,"endsAt":null,"pioneers":false,"details":null})"},
      {R"(["Noël",20,null])", R"({"name":"Noël","percent":20,"endsAt":null,"pioneers":false,"details":null})"},
      {R"(["Noël",20,9,true,"d"])", R"({"name":"Noël","percent":20,"endsAt":9,"pioneers":true,"details":"d"})"},
      // No bonus, and the catalogue stands.
      {"null", "null"},
      {"12", "null"},
      {R"("Noël")", "null"},
      {"true", "null"},
      {"{}", "null"},
      {R"({"percent":20})", "null"},
      {R"({"name":"Noël"})", "null"},
      {R"({"name":"Noël","percent":0})", "null"},
      {R"({"name":"Noël","percent":256})", "null"},
      {R"({"name":"Noël","percent":-1})", "null"},
      {R"({"name":"Noël","percent":12.5})", "null"},
      {R"({"name":"   ","percent":20})", "null"},
      {R"({"name":null,"percent":20})", "null"},
      {R"({"name":"Noël","percent":20,"pioneers":null})", "null"},
      {R"({"name":"Noël","percent":20,"ends_at":9223372036854775808})", "null"},
      {R"({"name":"Noël","percent":20,"ends_at":"demain"})", "null"},
      {R"({"name":"Noël","percent":20,"details":3})", "null"},
      {R"(["Noël",20])", "null"},
      {R"(["Noël",20,null,false,null,1])", "null"},
      {R"([20,"Noël",null])", "null"},
  };
  for (const auto& [bonus, reply] : cases) {
    serve(Feed::Shop, with_bonus(bonus));
    EXPECT_EQ(shop(), bonus_reply(reply)) << bonus;
  }
}

TEST_F(ShopTest, AClosedCatalogueStillCarriesItsBonus) {
  serve(Feed::Shop, R"({"open":false,"bonus":{"name":"Noël","percent":20,"ends_at":1},"packs":[)" + pack("p") + "]}");
  EXPECT_EQ(shop(), R"({"open":false,"bonus":{"name":"Noël","percent":20,"endsAt":1,"pioneers":false,"details":null},"packs":[)" +
                        pack_reply("p") + "]}");
}

TEST_F(ShopTest, TheDemoShopAndItsFailures) {
  auto reply = runtime_.block_on(command(client(), base()));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["open"], true);
  EXPECT_EQ((*reply)["packs"].size(), 3u);
  EXPECT_EQ((*reply)["bonus"]["percent"], 20);
  EXPECT_EQ(server_.requests().at(0).target, "/api/eclats/packs");
  serve(Feed::Shop, faults::sized("{}", 16'385));
  EXPECT_EQ(shop(), kBadReply);
  serve(Feed::Shop, faults::sized("{}", 16'384));
  EXPECT_EQ(shop(), R"({"open":false,"bonus":null,"packs":[]})");
}

}  // namespace
}  // namespace launcher_lib::shop
