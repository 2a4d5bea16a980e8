/*
 * Runs the voters command against a test server and compares the exact JSON text it answers. The
 * tests cover documents that are accepted and tidied, documents that are rejected whole, and
 * fetches or a client set-up that fail. The captured log is checked alongside, because a rejected
 * document or failed fetch answers "null" and leaves its reason only there.
 */
#include <string>

#include <gtest/gtest.h>

#include "testkit/feed_fixture.hpp"
#include "voters/voters.hpp"

namespace launcher_lib::voters {
namespace {

using namespace feed::test;

// {"this_month":[ranks as given, each named "v{rank}" with 1 vote]}
std::string month(std::initializer_list<int> ranks) {
  std::string out = R"({"this_month":[)";
  bool first = true;
  for (const int r : ranks) {
    // The std::string wrapper makes the + operators concatenate; two plain literals could not be
    // added.
    out += std::string(first ? "" : ",") + R"({"rank":)" + std::to_string(r) + R"(,"name":"v)" + std::to_string(r) +
           R"(","votes":1})";
    first = false;
  }
  return out + "]}";
}

// The answer expected for rows built by month: breed and level, absent from the input, come back
// as null, and both lists are present even when empty.
std::string month_reply(std::initializer_list<int> ranks) {
  std::string out = R"({"monthEndsAt":null,"thisMonth":[)";
  bool first = true;
  for (const int r : ranks) {
    out += std::string(first ? "" : ",") + R"({"rank":)" + std::to_string(r) + R"(,"name":"v)" + std::to_string(r) +
           R"(","breed":null,"level":null,"votes":1})";
    first = false;
  }
  return out + R"(],"allTime":[]})";
}

class VotersTest : public FeedTest {
protected:
  // The log belongs to the fixture, which GoogleTest creates anew for each test, so lines add up
  // within one test but never across tests.
  std::string voters() { return answer(command(client(), base(), log_.logger())); }
  CapturedLog log_;
};

TEST_F(VotersTest, DocumentsAndWhatThePageGets) {
  // Rows of rank 0 are dropped before the list is cut to 20: with 25 rows and the sixth at rank 0,
  // the answer holds ranks 1 to 5 and 7 to 21. Repeated ranks stay. A month end of 0 or below
  // becomes null, while the largest signed 64-bit value is kept. A name of 21 letters is cut to 19
  // plus "…", 20 characters in all.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", R"({"monthEndsAt":null,"thisMonth":[],"allTime":[]})"},
      {"[]", R"({"monthEndsAt":null,"thisMonth":[],"allTime":[]})"},
      {R"({"month_ends_at":1798761599})", R"({"monthEndsAt":1798761599,"thisMonth":[],"allTime":[]})"},
      {R"({"month_ends_at":9223372036854775807})", R"({"monthEndsAt":9223372036854775807,"thisMonth":[],"allTime":[]})"},
      {R"({"month_ends_at":0})", R"({"monthEndsAt":null,"thisMonth":[],"allTime":[]})"},
      {R"({"month_ends_at":-5})", R"({"monthEndsAt":null,"thisMonth":[],"allTime":[]})"},
      {R"({"month_ends_at":null})", R"({"monthEndsAt":null,"thisMonth":[],"allTime":[]})"},
      {month({1, 0, 3}), month_reply({1, 3})},
      {month({1, 1, 4}), month_reply({1, 1, 4})},
      {month({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}),
       month_reply({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20})},
      {month({1, 2, 3, 4, 5, 0, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}),
       month_reply({1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21})},
      {R"({"all_time":[{"rank":2,"name":"Nox","level":7,"votes":0}]})",
       R"({"monthEndsAt":null,"thisMonth":[],"allTime":[{"rank":2,"name":"Nox","breed":null,"level":7,"votes":0}]})"},
      {R"({"all_time":[{"rank":2,"name":")" + std::string(21, 'n') + R"(","breed":1,"level":7,"votes":3}]})",
       R"({"monthEndsAt":null,"thisMonth":[],"allTime":[{"rank":2,"name":")" + std::string(19, 'n') +
           R"(…","breed":1,"level":7,"votes":3}]})"},
      {testkit::feeds::documents::rule_breakers(Feed::Voters),
       R"({"monthEndsAt":null,"thisMonth":[{"rank":3,"name":null,"breed":null,"level":null,"votes":0},)"
       R"({"rank":4,"name":null,"breed":null,"level":null,"votes":5}],"allTime":[]})"},
      {testkit::feeds::documents::array_form(Feed::Voters),
       R"({"monthEndsAt":1798761599,"thisMonth":[{"rank":1,"name":"Ysaline","breed":3,"level":200,"votes":62},)"
       R"({"rank":2,"name":null,"breed":null,"level":null,"votes":51}],)"
       R"("allTime":[{"rank":1,"name":"Korrigan","breed":7,"level":199,"votes":1204}]})"},
  };
  for (const auto& [document, reply] : cases) {
    serve(Feed::Voters, document);
    EXPECT_EQ(voters(), reply) << document;
  }
  // Dropped rows and shortened names are not failures, so nothing may have been logged.
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(VotersTest, AnythingThatDoesNotReadGivesNullAndADebugEvent) {
  // One bad value rejects the whole document, unlike rank 0, which costs only its row. The first
  // number is one above the signed 64-bit maximum, and level 65536 is one above the 16-bit
  // maximum. A missing rank or vote count is refused, although a missing breed or level is merely
  // null.
  const std::string unreadable[] = {
      R"({"month_ends_at":9223372036854775808})",
      R"({"month_ends_at":1.5})",
      R"({"this_month":null})",
      R"({"all_time":[{"name":"sans rang","votes":1}]})",
      R"({"all_time":[{"rank":1,"name":"sans votes"}]})",
      R"({"all_time":[{"rank":1,"votes":-1}]})",
      R"({"this_month":[{"rank":1,"breed":300,"votes":1}]})",
      R"({"this_month":[{"rank":1,"level":65536,"votes":1}]})",
      R"({"this_month":[{"rank":1,"name":7,"votes":1}]})",
      R"({"this_month":[[1,"Nox",3,200]]})",
      testkit::feeds::documents::duplicate_key(Feed::Voters),
  };
  for (const std::string& document : unreadable) {
    serve(Feed::Voters, document);
    EXPECT_EQ(voters(), "null") << document;
  }
  const auto lines = log_.lines();
  // One line per document; without this check the loop below would pass on an empty log.
  ASSERT_EQ(lines.size(), std::size(unreadable));
  for (const auto& line : lines)
    EXPECT_EQ(line, "debug classement des voteurs indisponible error=Réponse du serveur illisible : mettez le lanceur à jour.");
}

TEST_F(VotersTest, FailedFetchesAndTheSetUpError) {
  // The size limit is inclusive: 32,769 bytes are refused and 32,768 are still read.
  serve(Feed::Voters, faults::sized("{}", 32'769));
  EXPECT_EQ(voters(), "null");
  serve(Feed::Voters, faults::sized("{}", 32'768));
  EXPECT_EQ(voters(), R"({"monthEndsAt":null,"thisMonth":[],"allTime":[]})");
  // The redirect is not followed: the 301 itself is reported as a refusal.
  serve(Feed::Voters, faults::moved(server_.url("/ailleurs"), "{}"));
  EXPECT_EQ(voters(), "null");
  EXPECT_EQ(log_.lines().back(),
            "debug classement des voteurs indisponible error=Le site a refusé la demande (301 Moved Permanently).");
  // Counted before the broken client is used, so the equality below shows that its error arises
  // without any request being sent. That error reaches the page as an error object instead of
  // "null".
  const std::size_t sent = server_.request_count();
  const std::string reply = answer(command(broken_client(), base(), log_.logger()));
  EXPECT_TRUE(reply.starts_with(R"({"kind":"error","message":"Réglages du lanceur invalides : )")) << reply;
  EXPECT_EQ(server_.request_count(), sent);
  // The two lines come from the oversized body and the redirect; the accepted body and the set-up
  // error add none.
  EXPECT_EQ(log_.lines().size(), 2u);
}

}  // namespace
}  // namespace launcher_lib::voters
