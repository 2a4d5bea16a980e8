/*
 * Checks three parts of path handling: is_safe_path, which accepts or refuses a relative path,
 * fold_ascii, which lowers A-Z, and FoldedSet, which treats texts differing only in that folding
 * as one. The path tests are tables of text and verdict run through expect_all, with one rule per
 * test and accepted neighbours beside the refused texts. Many inputs are raw bytes, since the
 * rules cover UTF-8 validity and control characters as well as plain ASCII.
 */
#include "distribution/paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The text is a std::string so that a case can contain a NUL byte.
struct Case {
  std::string text;
  bool safe;
};

// The failing text is printed in quotes, which makes a leading or trailing space visible.
void expect_all(std::initializer_list<Case> cases) {
  for (const Case& c : cases) { EXPECT_EQ(distribution::is_safe_path(c.text), c.safe) << '"' << c.text << '"'; }
}

TEST(SafePath, LengthLimitIsFourHundredBytes) {
  // 39 folders of 10 bytes make 390, so a last name of 10 bytes reaches exactly 400 and one of 11
  // bytes gives 401.
  const std::string dirs = "abcdefghi/";  // 10 bytes
  expect_all({
      {std::string(400, 'a'), true},
      {std::string(401, 'a'), false},
      {[&] {
         std::string s;
         for (int i = 0; i < 39; ++i) s += dirs;
         return s + "abcdefghij";
       }(),
       true},
      {[&] {
         std::string s;
         for (int i = 0; i < 39; ++i) s += dirs;
         return s + "abcdefghijk";
       }(),
       false},
      // The limit counts bytes, not characters: 200 two-byte characters fit, 201 don't.
      {[] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "\xc3\xa9";
         return s;
       }(),
       true},
      {[] {
         std::string s;
         // These are 400 bytes already, so the single ASCII letter added below goes over the limit
         // with only 201 characters.
         for (int i = 0; i < 200; ++i) s += "\xc3\xa9";
         return s + "a";
       }(),
       false},
  });
}

// The last case needs the s suffix: without it the text would end at the NUL and be just "a",
// which is a valid path.
TEST(SafePath, PlainPathRuleComesFirst) {
  expect_all({
      {"a/b/c.txt", true},
      {"", false},
      {"a/../b", false},
      {"./a", false},
      {"/a", false},
      {"a/", false},
      {"a//b", false},
      {".hidden", false},
      {"a\\b", false},
      {"c:x", false},
      {"a\0b"s, false},
  });
}

// A dot or a space may not end any component, whether folder or file. Both are accepted inside a
// name, and a space may begin one.
TEST(SafePath, ComponentEndings) {
  expect_all({
      {"a/b.c", true},
      {"a/b.", false},
      {"a./b", false},
      {"a/b ", false},
      {"a /b", false},
      {"a b/c d", true},
      {"a/b..c", true},
      {" a", true},
  });
}

TEST(SafePath, ForbiddenCharacters) {
  expect_all({
      {"a<b", false},
      {"a>b", false},
      {"a\"b", false},
      {"a*b", false},
      {"dir/a?b", false},
      {"a|b", false},
      {"a#b&c%d'e(f)[g]{h}", true},
      {"a+b=c,d;e@f!g", true},
  });
}

// Some literals are split because a hex escape takes every hex digit that follows: "\x01b" would
// be one escape, not a control byte and the letter b. U+0080 to U+009F are encoded as C2 80 to C2
// 9F, so C2 A0 is the first accepted value after them.
TEST(SafePath, ControlCharacters) {
  expect_all({
      {"a\x01"
       "b",
       false},
      {"a\tb", false},
      {"a\nb", false},
      {"dir/\x1f", false},
      {"a\x7f"
       "b",
       false},
      {"a\xc2\x80"
       "b",
       false},  // U+0080
      {"a\xc2\x85"
       "b",
       false},  // U+0085
      {"a\xc2\x9f"
       "b",
       false},  // U+009F
      {"a\xc2\xa0"
       "b",
       true},               // U+00A0 is not a control character
      {"a\xc2\xa0", true},  // nor white space that ends a component
      {"caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac/\xf0\x9f\x8e\xae", true},
  });
}

// The overlong forms matter because a loose decoder would turn E0 82 85 into U+0085, a character
// refused in its proper encoding.
TEST(SafePath, TextThatIsNotUtf8IsRefused) {
  expect_all({
      {"a\x85"
       "b",
       false},           // a lone continuation byte
      {"a\xc2", false},  // a cut sequence
      {"a\xc0\x80"
       "b",
       false},  // overlong NUL
      {"a\xe0\x82\x85"
       "b",
       false},  // overlong U+0085
      {"a\xed\xa0\x80"
       "b",
       false},                       // a surrogate
      {"a\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"a\xff", false},
  });
}

// The name is compared without ASCII case, component by component, up to its first dot:
// "dir/Lpt1.tar.gz" is refused for the stem "Lpt1", while "file.con" has the stem "file" and
// passes. Only a single digit from 1 to 9 counts after com and lpt, so com0 and com10 are ordinary
// names.
TEST(SafePath, ReservedDeviceNames) {
  expect_all({
      {"con", false},
      {"CON", false},
      {"con.txt", false},
      {"dir/Lpt1.tar.gz", false},
      {"aux.x", false},
      {"nul/file", false},
      {"a/PrN", false},
      {"COM1.txt", false},
      {"com9", false},
      {"lpt9.log", false},
      {"COM10.txt", true},
      {"com0", true},
      {"lpt", true},
      {"console", true},
      {"com10", true},
      {"con_1", true},
      {"xcon", true},
      {"file.con", true},
      {"a/con1.txt", true},
      // Stems of 15 and 16 bytes are not reserved names either way.
      {"comcomcomcomcom.txt", true},
      {"comcomcomcomcomc.txt", true},
  });
}

TEST(FoldAscii, LowersAsciiLettersOnly) {
  EXPECT_EQ(distribution::fold_ascii("Game/DATA/File.BIN"), "game/data/file.bin");
  // The bytes @ [ ` { sit just outside A-Z and a-z, so they catch a range that is off by one.
  EXPECT_EQ(distribution::fold_ascii("\xc3\x89t\xc3\xa9 AZ@[`{"), "\xc3\x89t\xc3\xa9 az@[`{");
  EXPECT_EQ(distribution::fold_ascii("a\0B"s), "a\0b"s);
}

TEST(FoldedSet, TextsThatDifferOnlyInAsciiCaseAreOne) {
  // Room for 2 only: the set grows many times on the way.
  distribution::FoldedSet set(2);
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; ++i) texts.push_back("game/Data/" + std::to_string(i) + ".BIN");
  for (const auto& t : texts) EXPECT_TRUE(set.insert(t));
  EXPECT_EQ(set.size(), 1000u);
  EXPECT_FALSE(set.insert("GAME/data/999.bin"));
  EXPECT_TRUE(set.contains("game/data/0.bin"));
  EXPECT_FALSE(set.contains("game/data/1000.bin"));
  // A prefix of a stored text is not a member.
  EXPECT_FALSE(set.contains("game/data/0.bi"));

  // Only A-Z fold: other bytes, non-ASCII letters included, stay apart.
  EXPECT_TRUE(set.insert("\xc3\x89t\xc3\xa9"));
  EXPECT_TRUE(set.insert("\xc3\xa9t\xc3\xa9"));
  // Only the ASCII T differs from the first of the two texts above, so this one is already
  // present.
  EXPECT_FALSE(set.insert("\xc3\x89T\xc3\xa9"));
  EXPECT_TRUE(set.insert("@"));
  EXPECT_TRUE(set.insert("`"));
  // The empty text must be absent until it is inserted. A default string_view, whose data pointer
  // is null, then counts as that same text.
  EXPECT_FALSE(set.contains(""));
  EXPECT_TRUE(set.insert(""));
  EXPECT_FALSE(set.insert(std::string_view()));
  EXPECT_TRUE(set.contains(""));

  // Every byte value, at every position of a word: only A-Z meet a-z.
  distribution::FoldedSet bytes(512);
  std::vector<std::string> singles;
  // 15 fixed bytes and one varying byte make texts of 16 bytes.
  for (int c = 0; c < 256; ++c) singles.push_back("0123456789abcde" + std::string(1, static_cast<char>(c)));
  // Bytes are inserted in rising order, so 'A' (65) is new and 'a' (97) later meets it. The 26
  // lower-case letters are therefore refused, which leaves 230 members. The cast to int prints the
  // byte as a number.
  for (const auto& t : singles) EXPECT_EQ(bytes.insert(t), !(t.back() >= 'a' && t.back() <= 'z')) << int(t.back());
  for (const auto& t : singles) EXPECT_TRUE(bytes.contains(distribution::fold_ascii(t))) << int(t.back());
  EXPECT_EQ(bytes.size(), 256u - 26u);
}

}  // namespace
