/*
 * Runs the world command against the fixture's server and compares the reply as exact text, so the
 * key order and the choice between null and 0 are pinned too. Most tests first serve a document or
 * a fault, then call world(), then look at the captured log. The log gathers lines over a whole
 * test, which lets a test count its failures at the end.
 */
#include <string>

#include <gtest/gtest.h>

#include "testkit/feed_fixture.hpp"
#include "world/world.hpp"

namespace launcher_lib::world {
namespace {

using namespace feed::test;

// What a readable document without any data gives: online is null, not 0, and the boards are empty
// arrays, not null.
const std::string kEmpty = R"({"online":null,"levels":[],"guilds":[]})";

// A document of guilds g1, g2 and so on, where number blank_at gets a single space as its name.
// Counting starts at 1, so the default 0 blanks none.
std::string guilds(int count, int blank_at = 0) {
  std::string out = R"({"guilds":[)";
  for (int n = 1; n <= count; ++n)
    out += std::string(n > 1 ? "," : "") + R"({"name":")" + (n == blank_at ? " " : "g" + std::to_string(n)) + "\"}";
  return out + "]}";
}

// The expected reply for guilds with these numbers in their names. Ranks follow the position, not
// the number: {1, 2, 3, 5} puts g5 at rank 4.
std::string guild_rows(std::initializer_list<int> names) {
  std::string out = R"({"online":null,"levels":[],"guilds":[)";
  int rank = 1;
  for (const int n : names) {
    out += std::string(rank > 1 ? "," : "") + R"({"rank":)" + std::to_string(rank) + R"(,"name":"g)" + std::to_string(n) +
           R"(","members":0,"experience":0})";
    ++rank;
  }
  return out + "]}";
}

class WorldTest : public FeedTest {
protected:
  std::string world() { return answer(command(client(), base(), log_.logger())); }
  CapturedLog log_;
};

TEST_F(WorldTest, DocumentsAndWhatThePageGets) {
  // The guild cases show that a blank name uses up no rank: with the fourth of twelve blank, the
  // board still has ten rows and ends at g11. The name cases sit on the limit: 30 letters pass
  // unchanged, while 31 become 29 and an ellipsis, 30 characters in all.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", kEmpty},
      {"[]", kEmpty},
      {R"({"online":0})", R"({"online":0,"levels":[],"guilds":[]})"},
      {R"({"online":4294967295})", R"({"online":4294967295,"levels":[],"guilds":[]})"},
      {R"({"levels":[{"name":"a","level":1},{"name":"   ","level":2},{"name":"c","level":3},{"name":"d","level":4}]})",
       R"({"online":null,"levels":[{"rank":1,"name":"a","breed":0,"level":1},{"rank":2,"name":"c","breed":0,"level":3},)"
       R"({"rank":3,"name":"d","breed":0,"level":4}],"guilds":[]})"},
      {guilds(12), guild_rows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
      {guilds(12, 4), guild_rows({1, 2, 3, 5, 6, 7, 8, 9, 10, 11})},
      {R"({"guilds":[{"name":"g","experience":18446744073709551615}]})",
       R"({"online":null,"levels":[],"guilds":[{"rank":1,"name":"g","members":0,"experience":18446744073709551615}]})"},
      {R"({"levels":[{"name":")" + std::string(31, 'n') + R"(","level":9},{"name":")" + std::string(30, 'n') +
           R"(","breed":255,"level":65535}]})",
       R"({"online":null,"levels":[{"rank":1,"name":")" + std::string(29, 'n') + R"(…","breed":0,"level":9},{"rank":2,"name":")" +
           std::string(30, 'n') + R"(","breed":255,"level":65535}],"guilds":[]})"},
      {testkit::feeds::documents::rule_breakers(Feed::World),
       R"({"online":null,"levels":[{"rank":1,"name":"Ysaline","breed":0,"level":200},)"
       R"({"rank":2,"name":" ","breed":2,"level":150}],"guilds":[{"rank":1,"name":"Les Éclaireurs","members":0,"experience":0}]})"},
      {testkit::feeds::documents::array_form(Feed::World),
       R"({"online":1287,"levels":[{"rank":1,"name":"Ysaline","breed":3,"level":200},{"rank":2,"name":"Korrigan","breed":7,"level":199}],)"
       R"("guilds":[{"rank":1,"name":"Les Veilleurs du Phare","members":48,"experience":981234567},)"
       R"({"rank":2,"name":"Ordre d'Astrelune","members":61,"experience":0},{"rank":3,"name":"Lames d'Ambre","members":0,"experience":0}]})"},
      {R"({"levels":[{"name":"a","level":1}],"x":{"levels":null,"y":[{"z":1}]}})",
       R"({"online":null,"levels":[{"rank":1,"name":"a","breed":0,"level":1}],"guilds":[]})"},
  };
  for (const auto& [document, reply] : cases) {
    serve(Feed::World, document);
    EXPECT_EQ(world(), reply) << document;
  }
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(WorldTest, AnythingThatDoesNotReadGivesNullAndADebugEvent) {
  // Several values lie just outside their type: 4294967296 is one above the largest 32-bit count
  // and 256 one above the largest breed. 1.0 and 1e3 are whole numbers but are refused for the way
  // they are written. A list may be left out, but not be null.
  const std::string unreadable[] = {
      R"({"online":-1})",
      R"({"online":4294967296})",
      R"({"online":3.5})",
      R"({"online":"12"})",
      R"({"levels":null})",
      R"({"guilds":null})",
      R"({"levels":[{"name":"a"}]})",
      R"({"levels":[{"name":"a","level":1,"breed":256}]})",
      R"({"levels":[{"name":"a","level":1.0}]})",
      R"({"levels":[{"name":"a","level":1e3}]})",
      R"({"levels":[{"name":null,"level":1}]})",
      R"({"levels":[["a",1]]})",
      R"({"guilds":[{"name":"g","members":-3}]})",
      testkit::feeds::documents::duplicate_key(Feed::World),
      R"({} {})",
  };
  for (const std::string& document : unreadable) {
    serve(Feed::World, document);
    EXPECT_EQ(world(), "null") << document;
  }
  const auto lines = log_.lines();
  // One line per document: each failure is logged, and logged once.
  ASSERT_EQ(lines.size(), std::size(unreadable));
  for (const auto& line : lines)
    EXPECT_EQ(line, "debug état du monde indisponible error=Réponse du serveur illisible : mettez le lanceur à jour.");
}

TEST_F(WorldTest, AFailedFetchIsNullToo) {
  // The size limit from both sides: 32,769 is refused, 32,768 still reads as an empty world.
  serve(Feed::World, faults::sized("{}", 32'769));
  EXPECT_EQ(world(), "null");
  serve(Feed::World, faults::sized("{}", 32'768));
  EXPECT_EQ(world(), kEmpty);
  serve(Feed::World, faults::no_content());
  EXPECT_EQ(world(), "null");
  // Three requests but two lines, since the successful one in the middle logs nothing.
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                              "debug état du monde indisponible error=Réponse du serveur illisible : mettez le lanceur à jour.",
                              "debug état du monde indisponible error=Le site a refusé la demande (204 No Content).",
                          }));
}

TEST_F(WorldTest, OnlyTheClientsSetUpErrorReachesThePage) {
  const std::string reply = answer(command(broken_client(), base(), log_.logger()));
  EXPECT_TRUE(reply.starts_with(R"({"kind":"error","message":"Réglages du lanceur invalides : )")) << reply;
  EXPECT_TRUE(log_.lines().empty());
  // No request arrived, so the error was returned before the fetch began.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(WorldTest, TheDemoBoards) {
  // Nothing is served first, so this reads what the fixture's server answers by itself. The reply
  // is examined as JSON, not as text.
  auto reply = runtime_.block_on(command(client(), base(), log_.logger()));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["online"], 1287);
  EXPECT_EQ((*reply)["levels"].size(), 10u);
  EXPECT_EQ((*reply)["guilds"][0]["name"], "Les Veilleurs du Phare");
}

}  // namespace
}  // namespace launcher_lib::world
