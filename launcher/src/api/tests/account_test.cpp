#include "api/account.hpp"

#include <gtest/gtest.h>

namespace launcher_lib::api {
namespace {

// The profile of a "compte" body, or "unreadable".
std::string profile_of(std::string_view body) {
  auto account = Account::read(body);
  if (!account) return "unreadable";
  return account->serialize().dump();
}

constexpr std::string_view kBare = R"({"username":"léa","eclats":null,"vip":null,"moderator":null,"animator":null,"beta":false})";

TEST(Account, ProfilesByteForByte) {
  struct Case {
    const char* body;
    std::string_view profile;
  };
  const Case cases[] = {
      {R"({"username":"léa"})", kBare},
      {R"(  ["léa", null]  )", kBare},
      {R"({"beta":true,"zzz":[1,{"a":2}],"username":"léa"})",
       R"({"username":"léa","eclats":null,"vip":null,"moderator":null,"animator":null,"beta":true})"},
      {R"({"username":"a\"b","eclats":0})",
       R"({"username":"a\"b","eclats":0,"vip":null,"moderator":null,"animator":null,"beta":false})"},
      {R"({"username":"x","eclats":18446744073709551615})",
       R"({"username":"x","eclats":18446744073709551615,"vip":null,"moderator":null,"animator":null,"beta":false})"},
      {R"({"username":"x","vip":{"lifetime":false,"until":1798761600,"level":"vip"}})",
       R"({"username":"x","eclats":null,"vip":{"level":"vip","until":1798761600,"lifetime":false},"moderator":null,"animator":null,"beta":false})"},
      {R"({"username":"x","vip":[null,null,true]})",
       R"({"username":"x","eclats":null,"vip":{"level":null,"until":null,"lifetime":true},"moderator":null,"animator":null,"beta":false})"},
      {R"({"username":"x","vip":{"level":{"vipPlus":null},"until":-5,"lifetime":true,"level":"vipPlus"}})",
       R"({"username":"x","eclats":null,"vip":{"level":"vipPlus","until":-5,"lifetime":true},"moderator":null,"animator":null,"beta":false})"},
      {R"({"username":"x","moderator":{"character":"Elwin","rank":3},"animator":["Maëlle"]})",
       R"({"username":"x","eclats":null,"vip":null,"moderator":{"character":"Elwin"},"animator":{"character":"Maëlle"},"beta":false})"},
      {R"(["x",7,null,{"character":""},null,true])",
       R"({"username":"x","eclats":7,"vip":null,"moderator":{"character":""},"animator":null,"beta":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(profile_of(c.body), c.profile);
  }
}

TEST(Account, UndeclaredKeysAreSkippedWhateverTheirNumber) {
  const std::string digits400(400, '9');
  for (const std::string& value : {std::string("1e999"), std::string("-1e400"), digits400, "[" + digits400 + ".5]"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(profile_of(R"({"username":"léa","zzz":)" + value + "}"), kBare);
    // Inside the VIP value: skipped under another key, no VIP as its level,
    // end or flag.
    EXPECT_EQ(
        profile_of(R"({"username":"léa","vip":{"lifetime":true,"zzz":)" + value + "}}"),
        R"({"username":"léa","eclats":null,"vip":{"level":null,"until":null,"lifetime":true},"moderator":null,"animator":null,"beta":false})");
    for (const std::string& vip :
         {R"({"lifetime":true,"until":)" + value + "}", R"({"lifetime":)" + value + "}",
          R"({"lifetime":true,"level":)" + value + "}", R"({"lifetime":true,"level":{"vip":)" + value + "}}",
          "[" + value + ",null,true]", "[null," + value + ",true]", "[null,null," + value + "]"}) {
      EXPECT_EQ(profile_of(R"({"username":"léa","vip":)" + vip + "}"), kBare) << vip;
    }
  }
  // A string that reads like a huge number stays a string.
  EXPECT_EQ(profile_of(R"({"username":"léa","vip":{"level":"1e999","lifetime":true}})"), kBare);
  EXPECT_EQ(
      profile_of(R"({"username":"léa","vip":{"lifetime":true,"zzz":"\"1e999"}})"),
      R"({"username":"léa","eclats":null,"vip":{"level":null,"until":null,"lifetime":true},"moderator":null,"animator":null,"beta":false})");
  // The declared ones keep their range.
  EXPECT_EQ(profile_of(R"({"username":"léa","eclats":1e999})"), "unreadable");
  EXPECT_EQ(profile_of(R"({"username":"léa","eclats":)" + digits400 + "}"), "unreadable");
}

TEST(Account, VipValuesNotUnderstoodMeanNoVip) {
  for (const char* vip :
       {R"({"level":"gold","lifetime":true})", R"({"level":"VIP","lifetime":true})", R"({"level":"vip"})", R"("vip")", "1",
        "[null,true]", R"({"until":2.5,"lifetime":true})", R"({"until":9223372036854775808,"lifetime":true})",
        R"({"lifetime":"yes"})", R"({"level":5,"lifetime":true})", R"({"level":{"vip":1},"lifetime":true})"}) {
    SCOPED_TRACE(vip);
    const std::string body = std::string(R"({"username":"léa","vip":)") + vip + "}";
    EXPECT_EQ(profile_of(body), kBare);
  }
}

TEST(Account, UnreadableReplies) {
  for (const char* body :
       {"", "   ", R"({"eclats":1})", R"({"username":null})", R"({"username":"a","eclats":-1})",
        R"({"username":"a","eclats":12.0})", R"({"username":"a","eclats":1e3})", R"({"username":"a","eclats":"12"})",
        R"({"username":"a","username":"b"})", R"({"username":"a","vip":{"level":}})", R"({"username":"a","moderator":"Elwin"})",
        R"({"username":"a","moderator":{"name":"Elwin"}})", R"({"username":"a","animator":{"character":"a","character":"b"}})",
        R"({"username":"a","animator":{"character":3}})", R"({"username":"a","beta":null})", R"(["a"])",
        R"(["a",1,null,null,null,false,7])", R"({"username":"a"} x)", R"("a")"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(profile_of(body), "unreadable");
  }
}

}  // namespace
}  // namespace launcher_lib::api
