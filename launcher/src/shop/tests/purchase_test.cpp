#include <string>

#include <gtest/gtest.h>

#include "shop/purchase.hpp"

namespace launcher_lib::shop {
namespace {

TEST(PaymentAddress, TheRuleByCases) {
  const std::string base = "https://paiement.example/p?id=42";
  const std::pair<std::string, bool> cases[] = {
      {base, true},
      {"https://", true},  // not parsed
      {"https://a%20b", true},
      {"https://a/b#c~d!$&()*+,;=:@[]", true},
      {"https:/", false},
      {"", false},
      {"http://paiement.example/", false},
      {"HTTPS://paiement.example/", false},
      {" https://paiement.example/", false},
      {"https://" + std::string(1'992, 'a'), true},
      {"https://" + std::string(1'993, 'a'), false},
      {"https://a b", false},
      {"https://a\tb", false},
      {"https://a\nb", false},
      {"https://a\x7f", false},
      {"https://caf\xc3\xa9.example", false},
      {"https://a\"b", false},
      {"https://a'b", false},
      {"https://a<b", false},
      {"https://a>b", false},
      {"https://a\\b", false},
      {"https://a^b", false},
      {"https://a`b", false},
      {"https://a{b", false},
      {"https://a|b", false},
      {"https://a}b", false},
  };
  for (const auto& [address, ok] : cases) EXPECT_EQ(is_payment_address(address), ok) << address;
}

TEST(PurchaseBody, ThePackTrimmedAndTheTermsAsGiven) {
  EXPECT_EQ(purchase_body(" \u00a0coffre\t", true), R"({"pack":"coffre","terms":true})");
  EXPECT_EQ(purchase_body("coffre", false), R"({"pack":"coffre","terms":false})");
  EXPECT_EQ(purchase_body("a\"b", true), R"({"pack":"a\"b","terms":true})");
}

}  // namespace
}  // namespace launcher_lib::shop
