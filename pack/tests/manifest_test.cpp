/*
 * Checks which manifests are read and, for refused ones, the exact kind and text of the error.
 * Both tests parse literal JSON, so the columns in the expected texts depend on each space in the
 * inputs.
 */
#include "pack/manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using common::IoKind;
using pack::Manifest;

// A fragment without braces or a trailing comma, to be spliced into a larger object.
const std::string settings = R"("settings": {"webp_quality": 82.5, "lossy": ["png"], "brotli_quality": 11})";

TEST(Manifest, ReadsBothFormsWithDefaults) {
  // Mixes the two forms: two files are objects and the third is an array inside the same list. The
  // unknown keys "extra" and "other" are skipped, and a null source counts as an absent one.
  const auto m = Manifest::from_json(R"({"format": 1, "id": "abc", )" + settings + R"(, "files": [
        {"path": "a/b.bin", "size": 3, "sha256": "d1", "extra": {"x": [1]}},
        {"path": "c", "size": 0, "sha256": "d2", "source": null},
        ["e", 5, "d3", "from-e"]], "other": 1})");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_FALSE(m->partial);
  EXPECT_FLOAT_EQ(m->settings.webp_quality, 82.5f);
  EXPECT_EQ(m->settings.lossy, std::vector<std::string>{"png"});
  EXPECT_EQ(m->settings.brotli_quality, 11u);
  ASSERT_EQ(m->files.size(), 3u);
  EXPECT_FALSE(m->files[0].source);
  EXPECT_FALSE(m->files[1].source);
  EXPECT_EQ(m->files[2].source, "from-e");
  EXPECT_EQ(m->files[2].size, 5u);

  // The array form gives the values in schema order: format, id, partial, settings, files.
  const auto arr = Manifest::from_json(R"([1, "id", true, [80, [], 9], []])");
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_TRUE(arr->partial);
  EXPECT_TRUE(arr->files.empty());
}

struct Case {
  std::string input;
  IoKind kind;
  std::string text;
};

TEST(Manifest, FaultsAreInvalidDataWithThePosition) {
  // Columns count from 1 and point at the character where the fault shows: in {"format": -1} the
  // value ends at column 13. The format 2 case has no position because that check runs after the
  // reading. In array form even optional fields must be present, so an entry of two elements is
  // refused with "4 elements" expected.
  const Case cases[] = {
      {R"({"format": 2, "id": "x", )" + settings + R"(, "files": []})", IoKind::InvalidData, "format de paquet 2 inconnu"},
      {R"({"format": -1})", IoKind::InvalidData, "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"format": "1"})", IoKind::InvalidData, "invalid type: string \"1\", expected u32 at line 1 column 14"},
      {R"({"format": 1, "format": 1})", IoKind::InvalidData, "duplicate field `format` at line 1 column 22"},
      {R"({"format": 1, "id": "x", "files": []})", IoKind::InvalidData, "missing field `settings` at line 1 column 37"},
      {R"({"id": "x", "format": 1, "settings": [1, [], 2, 3]})", IoKind::InvalidData, "trailing characters at line 1 column 49"},
      {R"([1, "x", false])", IoKind::InvalidData,
       "invalid length 3, expected struct Manifest with 5 elements at line 1 column 15"},
      {R"([1, "x", false, [1, []], []])", IoKind::InvalidData,
       "invalid length 2, expected struct Settings with 3 elements at line 1 column 23"},
      {R"([1, "x", false, [1, [], 1], [["p", 1]]])", IoKind::InvalidData,
       "invalid length 2, expected struct Entry with 4 elements at line 1 column 37"},
      {R"([1, "x", false, [1, [], 1], {}])", IoKind::InvalidData, "invalid type: map, expected a sequence at line 1 column 29"},
      {R"("manifest")", IoKind::InvalidData, "invalid type: string \"manifest\", expected struct Manifest at line 1 column 10"},
      {R"({"format": 1, "id": "x")", IoKind::UnexpectedEof, "EOF while parsing an object at line 1 column 23"},
      {R"([1, "x", false, [1, [], 1], []] [])", IoKind::InvalidData, "trailing characters at line 1 column 33"},
  };
  for (const Case& c : cases) {
    const auto m = Manifest::from_json(c.input);
    // Stops the test if the input was read, as there would be no error to look at below.
    ASSERT_FALSE(m) << c.input;
    EXPECT_EQ(m.error().kind, c.kind) << c.input;
    EXPECT_EQ(m.error().text(), c.text) << c.input;
  }
}

}  // namespace
