/*
 * Checks the playlist from single file names up to the command's whole answer. The fixture's
 * server hands out a chosen document, the command runs against it, and the reply is compared as
 * exact JSON text, so key order and spacing count too. The last tests follow the replied addresses
 * to the audio itself and check how failures are worded.
 */
#include <string>

#include <gtest/gtest.h>

#include "music/music.hpp"
#include "testkit/feed_fixture.hpp"

namespace launcher_lib::music {
namespace {

using namespace feed::test;

TEST(TrackFile, SafeAudioFileNamesOnly) {
  // 76 letters and the four bytes of ".ogg" make exactly 80, the longest name allowed. The case
  // that puts one more "a" in front has 81 and is refused.
  const std::string eighty = std::string(76, 'a') + ".ogg";
  const std::pair<std::string, bool> cases[] = {
      {"theme.ogg", true},
      {"theme.mp3", true},
      {"theme.m4a", true},
      {"theme.opus", true},
      {"deux..points.ogg", true},
      {"a-b_c.9.ogg", true},
      {".ogg", false},
      {".cachee.ogg", false},
      {eighty, true},
      {"a" + eighty, false},
      {"", false},
      {"Theme.ogg", false},
      {"theme.OGG", false},
      {"ma piste.ogg", false},
      {"dossier/theme.ogg", false},
      {"a\\theme.ogg", false},
      {"éclat.ogg", false},
      {"a%20b.ogg", false},
      {"theme.wav", false},
      {"themeogg", false},
      {"theme.ogg.txt", false},
      {"theme.ogg ", false},
      {"theme.oga", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_track_file(name), ok) << name;
}

class PlaylistTest : public FeedTest {
protected:
  std::string playlist() { return answer(command(client(), base())); }
  std::string url(const std::string& file) { return base() + "/media/musique/" + file; }
  std::string track(int n) {
    // For 3 this gives {"titre":"Piste 3","fichier":"p3.ogg"}; `reply_track` builds the matching
    // object of the answer.
    return R"({"titre":"Piste )" + std::to_string(n) + R"(","fichier":"p)" + std::to_string(n) + R"(.ogg"})";
  }
  std::string reply_track(int n) {
    return R"({"title":"Piste )" + std::to_string(n) + R"(","url":")" + url("p" + std::to_string(n) + ".ogg") + "\"}";
  }
};

TEST_F(PlaylistTest, DocumentsAndWhatThePageGets) {
  std::string thirteen = R"({"musiques":[)";
  std::string twelve = "[";
  // Thirteen entries go in and twelve are expected back, so the last one has to be cut.
  for (int n = 1; n <= 13; ++n) {
    thirteen += (n > 1 ? "," : "") + track(n);
    if (n <= 12) twelve += (n > 1 ? "," : "") + reply_track(n);
  }
  thirteen += "]}";
  twelve += "]";
  // The capital in "X.ogg" gets this first entry refused. Thirteen good ones follow, and tracks 1
  // to 12 are expected: the refused entry must not use up a place.
  std::string with_dropped = R"({"musiques":[{"titre":"x","fichier":"X.ogg"})";
  std::string with_dropped_reply = "[";
  for (int n = 1; n <= 13; ++n) {
    with_dropped += "," + track(n);
    if (n <= 12) with_dropped_reply += (n > 1 ? "," : "") + reply_track(n);
  }
  with_dropped += "]}";
  with_dropped_reply += "]";
  // A missing, null or numeric field fails the whole document, unlike a refused file name, which
  // costs only its own entry. In the last case a title of 61 characters becomes 59 and an
  // ellipsis, 60 in all.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"musiques":[]})", "[]"},
      {"{}", kBadReply},
      {R"({"musiques":null})", kBadReply},
      {R"({"musiques":[{"titre":"t"}]})", kBadReply},
      {R"({"musiques":[{"titre":null,"fichier":"a.ogg"}]})", kBadReply},
      {R"({"musiques":[{"titre":"t","fichier":7}]})", kBadReply},
      {testkit::feeds::documents::duplicate_key(Feed::Playlist), kBadReply},
      {thirteen, twelve},
      {with_dropped, with_dropped_reply},
      {testkit::feeds::documents::rule_breakers(Feed::Playlist), R"([{"title":"Gardée","url":")" + url("gardee.ogg") +
                                                                     R"("},{"title":"points doubles","url":")" +
                                                                     url("deux..points.opus") + R"("}])"},
      {testkit::feeds::documents::array_form(Feed::Playlist),
       R"([{"title":"Aube sur Avorane","url":")" + url("aube-sur-avorane.ogg") + R"("},{"title":"Marche des éclats","url":")" +
           url("marche-des-eclats.ogg") + R"("}])"},
      {R"({"musiques":[{"titre":")" + std::string(61, 'm') + R"(","fichier":"a.ogg"}]})",
       R"([{"title":")" + std::string(59, 'm') + R"(…","url":")" + url("a.ogg") + R"("}])"},
  };
  for (const auto& [document, reply] : cases) {
    serve(Feed::Playlist, document);
    EXPECT_EQ(playlist(), reply) << document;
  }
}

TEST_F(PlaylistTest, TheDemoTracksAreServedWhereTheRepliesPoint) {
  auto reply = runtime_.block_on(command(client(), base()));
  ASSERT_TRUE(reply) << reply.error();
  // Has to stop the test on a mismatch, since the loop indexes `kTracks` by the reply's size.
  ASSERT_EQ(reply->size(), testkit::feeds::kTracks.size());
  for (std::size_t i = 0; i < reply->size(); ++i) {
    const std::string address = (*reply)[i]["url"];
    EXPECT_EQ(address, url(std::string(testkit::feeds::kTracks[i])));
    auto audio = runtime_.block_on(client().get(address, 1 << 20));
    ASSERT_TRUE(audio) << address;
    EXPECT_FALSE(audio->empty());
  }
}

TEST_F(PlaylistTest, ABodyOverItsLimitFails) {
  // The list itself is valid and empty, so only the size can bring the bad reply.
  serve(Feed::Playlist, faults::sized(R"({"musiques":[]})", 16'385));
  EXPECT_EQ(playlist(), kBadReply);
  serve(Feed::Playlist, faults::html_error());
  // An HTTP error status is reported with its own message, not as an unreadable body.
  EXPECT_EQ(playlist(), R"({"kind":"error","message":"Le site a refusé la demande (500 Internal Server Error)."})");
}

}  // namespace
}  // namespace launcher_lib::music
