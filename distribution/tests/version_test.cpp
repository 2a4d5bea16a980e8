/*
 * Checks that Version::parse turns dotted text into three 32-bit numbers, or into nothing, and
 * that versions compare as numbers and print without decoration. Accepted and refused spellings
 * are kept in two tables, and the last test sends a printed version back through the parser.
 */
#include "distribution/version.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using distribution::Version;
using namespace std::string_literals;

// Each number may have one plus sign and any leading zeros, and goes up to 4294967295. White space
// is dropped at the two ends of the text only.
TEST(Version, ParsesThreeNumbers) {
  const struct {
    std::string text;
    Version want;
  } cases[] = {
      {"0.4.0", {0, 4, 0}},
      {"1.2.3", {1, 2, 3}},
      {" 1.2.3\n", {1, 2, 3}},
      {"+1.02.3", {1, 2, 3}},
      {"+1.+2.+3", {1, 2, 3}},
      {"007.000.010", {7, 0, 10}},
      {"4294967295.0.4294967295", {4294967295u, 0, 4294967295u}},
      {"\t\v\f\r 1.2.3 \r\n", {1, 2, 3}},
      // Unicode white space at both ends: U+0085, U+00A0, U+1680, U+2000, U+200A,
      // U+2028, U+2029, U+202F, U+205F, U+3000.
      {"\xc2\x85\xc2\xa0\xe1\x9a\x80"
       "1.2.3"
       "\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8",
       {1, 2, 3}},
      {"\xe2\x80\xa9\xe2\x80\xaf"
       "9.8.7"
       "\xe2\x81\x9f\xe3\x80\x80",
       {9, 8, 7}},
  };
  // parse returns an optional, and an empty one never equals a Version, so a refusal fails here
  // too.
  for (const auto& c : cases) { EXPECT_EQ(Version::parse(c.text), c.want) << c.text; }
}

TEST(Version, RefusesAnythingElse) {
  // The s suffix keeps NUL bytes in the texts, so a NUL at either end is really seen by the
  // parser. 4294967296 is one more than 32 bits can hold and must be refused, not wrapped to 0.
  for (const std::string& text : {
           ""s,
           " "s,
           "1.2"s,
           "1.2.3.4"s,
           "1.2.3-rc"s,
           "r1.2.3"s,
           "1. 2.3"s,
           "1 .2.3"s,
           "1.2.3."s,
           ".1.2.3"s,
           "1..3"s,
           "+.1.2"s,
           "1.2.++3"s,
           "-1.2.3"s,
           "1.-0.3"s,
           "4294967296.0.0"s,
           "0.0.99999999999999999999"s,
           "1.2.3x"s,
           "1.2.3\0"s,
           "\0"
           "1.2.3"s,
           "1,2,3"s,
           "\xef\xbc\x91.2.3"s /* fullwidth digit one */,
           "1.2.3\xe2\x80\x8b"s /* U+200B is not white space */,
           "\xc2"
           "1.2.3"s,
           "1.2.3\xe2\x80"s,
       }) {
    EXPECT_EQ(Version::parse(text), std::nullopt) << text;
  }
}

TEST(Version, OrdersByMajorThenMinorThenPatch) {
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_LT((Version{1, 2, 3}), (Version{1, 2, 4}));
  EXPECT_LT((Version{1, 9, 9}), (Version{2, 0, 0}));
  EXPECT_LT((Version{0, 4, 0}), (Version{0, 10, 0}));  // numbers, not text
  EXPECT_LT((Version{0, 0, 4294967295u}), (Version{0, 1, 0}));
  EXPECT_EQ(Version::parse("01.2.3"), (Version{1, 2, 3}));
}

TEST(Version, WritesDottedText) {
  EXPECT_EQ((Version{0, 4, 0}).to_string(), "0.4.0");
  EXPECT_EQ((Version{4294967295u, 10, 3}).to_string(), "4294967295.10.3");
  // Text made by to_string must parse back to the same version.
  EXPECT_EQ(Version::parse((Version{12, 0, 7}).to_string()), (Version{12, 0, 7}));
}

}  // namespace
