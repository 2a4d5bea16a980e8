/*
 * Checks is_plain_path with accepted and refused paths.
 */
#include "pack/plain_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;

TEST(PlainPath, AcceptsPlainRelativePaths) {
  // Only a leading dot is refused, so "a.b/c..d" and "x./y" pass.
  for (std::string_view text :
       {"a", "a/b", "game/data/file.bin", "a.b/c..d", "x./y", "a b/c~d", "\xc3\xa9t\xc3\xa9/caf\xc3\xa9"}) {
    EXPECT_TRUE(pack::is_plain_path(text)) << text;
  }
}

TEST(PlainPath, RefusesEmptyComponentsAndDotNames) {
  for (std::string_view text :
       {"", "/", "/a", "a/", "a//b", "//", ".", "..", "./a", "a/.", "a/../b", "a/..", ".hidden", "a/.git/config"}) {
    EXPECT_FALSE(pack::is_plain_path(text)) << text;
  }
}

TEST(PlainPath, RefusesNulColonAndBackslash) {
  // The s suffix keeps the text after a NUL; a plain literal would shorten "a\0b" to "a", which is
  // accepted.
  for (const std::string& text : {"a\0b"s, "a/b\0"s, "c:/x"s, "a/b:c"s, "a\\b"s, "a/b\\"s}) {
    EXPECT_FALSE(pack::is_plain_path(text)) << text;
  }
}

}  // namespace
