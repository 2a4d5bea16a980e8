/*
 * Checks the text clipping on plain strings and the document fetch against a test HTTP server. A
 * fetch test can set how the server answers a feed, then calls fetched(), which runs the coroutine
 * to its end and folds the body or the error into one string to compare. Deadlines are set in
 * settings_ before the fetch they are meant for.
 */
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "feed/clip.hpp"
#include "feed/fetch.hpp"
#include "testkit/feed_fixture.hpp"

namespace launcher_lib::feed {
namespace {

using namespace test;
using namespace std::chrono_literals;

// n copies of "é" are n characters but 2n bytes, so a limit counted in bytes would fail the cases
// built with it.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

struct ClipCase {
  const char* what;
  std::string text;
  std::size_t max;
  std::string clipped;
};

TEST(ClipText, TrimsReplacesControlsAndCountsScalarValues) {
  // Worked example: "abcd efgh" has 9 characters, so a maximum of 6 keeps 5, "abcd " with its
  // space, and adds the ellipsis; the text is not trimmed again after the cut. A literal is split
  // after a hex escape when the next letter is itself a hex digit, since "\x01abcdef" would be
  // read as one escape.
  const ClipCase cases[] = {
      {"a word framed by spaces", "  mot \t", 20, "mot"},
      {"spaces only", "    ", 20, ""},
      {"empty", "", 20, ""},
      {"a tab inside", "deux\tmots", 20, "deux mots"},
      {"CR LF inside: two spaces", "a\r\nb", 20, "a  b"},
      {"runs are not merged", "a\x01\x02\x03z", 20, "a   z"},
      {"a control that is not white space keeps its place", "\x01titre\x1f", 20, " titre "},
      {"DEL and the C1 controls are replaced", "a\x7f\u0080\u009fb", 20, "a   b"},
      {"U+0085 is white space: trimmed, not replaced by a space", "\u0085a\u0085b\u0085", 20, "a b"},
      {"no-break space, line separator, ideographic space trimmed", "\u00a0\u2028\u3000mot\u3000\u2029\u202f", 20, "mot"},
      {"white space inside stays as it is", "a\u00a0b\u3000c", 20, "a\u00a0b\u3000c"},
      {"U+200B is not white space", "\u200bmot\u200b", 20, "\u200bmot\u200b"},
      {"exactly max characters", repeat("é", 80), 80, repeat("é", 80)},
      {"one more than max", repeat("é", 81), 80, repeat("é", 79) + "…"},
      {"4-byte characters count as one", repeat("𝄞", 5), 5, repeat("𝄞", 5)},
      {"4-byte characters cut as one", repeat("😀", 6), 5, repeat("😀", 4) + "…"},
      {"a combining mark is a character of its own", "e\u0301e\u0301e\u0301", 6, "e\u0301e\u0301e\u0301"},
      {"the cut may fall between a base and its mark", "e\u0301e\u0301e\u0301", 4, "e\u0301e…"},
      {"a space before the cut stays", "abcd efgh", 6, "abcd …"},
      {"counted after the trim", "   abcdef   ", 6, "abcdef"},
      {"a leading control is counted",
       "\x01"
       "abcdef",
       6, " abcd…"},
      {"the smallest maximum used", "abc", 2, "a…"},
  };
  for (const ClipCase& c : cases) EXPECT_EQ(clip_text(c.text, c.max), c.clipped) << c.what;
}

TEST(ClipText, NeverHandsOnBytesThatAreNotUtf8) {
  EXPECT_EQ(clip_text("a\xff"
                      "b\xc3",
                      10),
            "a\uFFFDb\uFFFD");
  // ED may only be followed by 80 to 9F, so ED, A0 and 80 are three faults and give three
  // replacement characters.
  EXPECT_EQ(clip_text("\xed\xa0\x80", 10), "\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
  // A sequence cut short is one maximal subpart, so one character.
  EXPECT_EQ(clip_text("\xe2\x82z\xf0\x9f\x98", 10), "\uFFFDz\uFFFD");
  // Three broken sequences count as 3 characters; with a maximum of 2, one is kept and the
  // ellipsis follows.
  EXPECT_EQ(clip_text("\xe2\x82\xe2\x82\xe2\x82", 2), "\uFFFD\u2026");
  EXPECT_EQ(clip_text("abc", 0), "");
}

TEST(TrimWhiteSpace, FollowsTheWhiteSpaceProperty) {
  for (const char32_t c :
       {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000})
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // U+001F and U+007F are controls but not white space: clip_text turns them into a space where it
  // would trim a tab at the edge.
  for (const char32_t c : {0x00, 0x1F, 0x7F, 0x180E, 0x200B, 0xFEFF, 0x2060})
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  EXPECT_EQ(trim_white_space("\u3000 a b \u0085"), "a b");
  EXPECT_EQ(trim_white_space("\u2028"), "");
}

class FetchTest : public FeedTest {
protected:
  std::string fetched(Document document, std::string base) {
    auto body = runtime_.block_on(fetch(client(), std::move(base), document));
    // A success shows its size and a failure its serialized error, so one comparison tells both
    // apart.
    return body ? "body of " + std::to_string(body->size()) : std::move(body).error().serialize().dump();
  }
  std::string fetched(Document document) { return fetched(document, base()); }
};

TEST_F(FetchTest, AsksForTheDocumentUnderItsBase) {
  const std::string demo = testkit::feeds::demo_document(Feed::World);
  EXPECT_EQ(fetched(kWorld), "body of " + std::to_string(demo.size()));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/monde");
  EXPECT_EQ(address("https://site.test", kNews), "https://site.test/nouvelles.json");
}

TEST_F(FetchTest, TheLimitIsTheLastByteAccepted) {
  const std::string doc = R"({"nouvelles":[]})";
  serve(Feed::News, faults::sized(doc, 65'536));
  EXPECT_EQ(fetched(kNews), "body of 65536");
  // kNews allows 65,536 bytes: that size passes, and one byte more is a bad reply.
  serve(Feed::News, faults::sized(doc, 65'537));
  EXPECT_EQ(fetched(kNews), kBadReply);
}

TEST_F(FetchTest, EveryStatusButTwoHundredIsRefused) {
  // 204 is a success status too, but only 200 is accepted.
  serve(Feed::News, faults::no_content());
  EXPECT_EQ(fetched(kNews), R"({"kind":"error","message":"Le site a refusé la demande (204 No Content)."})");
  // The redirect's target would answer with a good document, so following it would give a body
  // here instead of the 301 message.
  serve(Feed::News, faults::moved(server_.url("/ailleurs.json"), R"({"nouvelles":[]})"));
  server_.route("/ailleurs.json", faults::document(R"({"nouvelles":[]})"));
  EXPECT_EQ(fetched(kNews), R"({"kind":"error","message":"Le site a refusé la demande (301 Moved Permanently)."})");
  serve(Feed::News, faults::html_error());
  EXPECT_EQ(fetched(kNews), R"({"kind":"error","message":"Le site a refusé la demande (500 Internal Server Error)."})");
  serve(Feed::News, testing::handlers::reply(599, "{}"));
  EXPECT_EQ(fetched(kNews), R"({"kind":"error","message":"Le site a refusé la demande (599 <unknown status code>)."})");
  for (const auto& request : server_.requests()) EXPECT_NE(request.target, "/ailleurs.json");  // not followed
}

TEST_F(FetchTest, ARefusalWhoseBodyFailsGivesTheBodysError) {
  // One byte over kShop's 16,384: the body's fault is reported, not the 503.
  serve(Feed::Shop, testing::handlers::reply(503, std::string(16'385, ' ')));
  EXPECT_EQ(fetched(kShop), kBadReply);
  settings_.body_deadline = 100ms;
  serve(Feed::Shop, testing::handlers::stall_body({404, {}, std::string(100, ' ')}, 10));
  EXPECT_EQ(fetched(kShop), kUnreachable);
}

TEST_F(FetchTest, ASlowOrBrokenBodyFails) {
  settings_.body_deadline = 100ms;
  serve(Feed::Voters, faults::stalled(testkit::feeds::demo_document(Feed::Voters)));
  EXPECT_EQ(fetched(kVoters), kUnreachable);
  // A body that stalls past the deadline counts as unreachable, one cut off early as a bad reply.
  serve(Feed::Voters, testing::handlers::cut_body({200, {}, testkit::feeds::demo_document(Feed::Voters)}, 20));
  EXPECT_EQ(fetched(kVoters), kBadReply);
}

TEST_F(FetchTest, NoServerOrNoAddress) {
  std::string dead;
  {
    // The server ends with this block, leaving an address where nothing answers.
    testing::TestServer gone;
    dead = gone.url("");
  }
  EXPECT_EQ(fetched(kNews, dead), kUnreachable);
  EXPECT_EQ(fetched(kNews, "http://site avec espace"), kBadReply);
}

TEST_F(FetchTest, AClientThatFailedItsSetUpSendsNothing) {
  // The base is the running server's, so a count of 0 requests shows that the set-up error came
  // back before the network was used.
  auto body = runtime_.block_on(fetch(broken_client(), base(), kNews));
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().variant(), LauncherError::Variant::Settings);
  EXPECT_TRUE(body.error().fmt().starts_with("Réglages du lanceur invalides : "));
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace launcher_lib::feed
