/*
 * Feeds JSON text to LotIndex::from_json and checks both the parsed index and the exact French
 * error text. The lot builder makes a lot whose declared size agrees with its entries, and the
 * table cases then damage one or more parts of it. error_of dumps the document, reads it and drops
 * the position from the message, so the table compares wording only. Cases with two faults at once
 * pin down which check runs first.
 */
#include "distribution/lots.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace {

using distribution::lots::LotIndex;
using json = nlohmann::ordered_json;

// Repeats one character 64 times, which is a well-formed digest when the character is a lower-case
// hex digit.
std::string digest(char c) { return std::string(64, c); }

// The declared size is the sum of the entry sizes, so entries of 1000 and 234 give 1234. With no
// entries the lot has size 0 and an empty file list. Tests that need a mismatch overwrite the size
// afterwards.
json lot(char id, std::vector<std::pair<std::uint64_t, std::string>> entries) {
  json files = json::array();
  std::uint64_t sum = 0;
  for (auto& [size, d] : entries) {
    files.push_back(json::array({size, d}));
    sum += size;
  }
  return {{"sha256", digest(id)}, {"size", sum}, {"files", files}};
}

TEST(LotIndex, ReadsLotsInDocumentOrder) {
  // The second lot holds zero-size entries, the same digest twice and an entry of 8388608 bytes,
  // and all of them must be accepted. The entryTooBig case below is one byte larger.
  const json doc = {{"format", 1},
                    {"lots", json::array({lot('a', {{1000, digest('1')}, {234, digest('2')}}),
                                          lot('b', {{0, digest('3')}, {8388608, digest('4')}, {0, digest('3')}})})}};
  const auto index = LotIndex::from_json(doc.dump());
  ASSERT_TRUE(index) << index.error();
  ASSERT_EQ(index->lots.size(), 2u);
  EXPECT_EQ(index->lots[0].blob.size, 1234u);
  EXPECT_EQ(index->lots[0].files[1].size, 234u);
  EXPECT_EQ(index->lots[1].files.size(), 3u);

  // The index may also be an array of format and lots. An empty list of lots is accepted, unlike a
  // lot without files.
  const auto arr = LotIndex::from_json("[1, []]");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_TRUE(arr->lots.empty());
}

struct Case {
  const char* name;
  // A function rather than a value, so that a case can edit a lot before wrapping it in a
  // document.
  std::function<json()> doc;
  std::string error;  // compared up to the reader's position
};

// Searches from the end, so only the last " at line " is cut. A message without a position comes
// back whole, and an accepted document gives a text that matches no expected error.
std::string error_of(const json& doc) {
  const auto r = LotIndex::from_json(doc.dump());
  if (r) return "(accepted)";
  const auto at = r.error().rfind(" at line ");
  return at == std::string::npos ? r.error() : r.error().substr(0, at);
}

TEST(LotIndex, ChecksInOrder) {
  // The length is right at 64, which leaves the upper-case F as the only fault.
  const std::string upper = std::string(63, 'a') + "F";
  const Case cases[] = {
      {"format",
       [] {
         // This lot also has a bad digest and no files, yet the unknown format is reported, so the
         // format is checked before the lots.
         json l = lot('a', {});
         l["sha256"] = "x";
         return json{{"format", 2}, {"lots", {l}}};
       },
       "format des lots 2 inconnu"},
      {"lotDigest",
       [&] {
         // The lot is empty as well, which shows that its digest is checked before its file list.
         json l = lot('a', {});
         l["sha256"] = upper;
         return json{{"format", 1}, {"lots", {l}}};
       },
       "empreinte invalide : " + upper},
      {"short",
       [] {
         json l = lot('a', {{1, digest('1')}});
         l["sha256"] = digest('a').substr(1);
         return json{{"format", 1}, {"lots", {l}}};
       },
       "empreinte invalide : " + digest('a').substr(1)},
      {"empty",
       [] {
         return json{{"format", 1}, {"lots", {lot('a', {})}}};
       },
       "lot vide"},
      {"entryTooBig",
       [] {
         return json{{"format", 1}, {"lots", {lot('a', {{8388609, digest('1')}})}}};
       },
       "contenu de lot invalide : " + digest('1')},
      {"entryDigest",
       [] {
         return json{{"format", 1}, {"lots", {lot('a', {{0, "AB"}})}}};
       },
       "contenu de lot invalide : AB"},
      {"sizeMismatch",
       [] {
         json l = lot('a', {{5, digest('1')}});
         l["size"] = 6;
         return json{{"format", 1}, {"lots", {l}}};
       },
       "taille du lot " + digest('a') + " différente de ses contenus"},
      {"badEntryBeforeMismatch",
       [] {
         // Both the entry digest and the total are wrong here, and the entry is named first.
         json l = lot('a', {{5, "x"}});
         l["size"] = 6;
         return json{{"format", 1}, {"lots", {l}}};
       },
       "contenu de lot invalide : x"},
      {"firstLotDecides",
       [] {
         // The second lot has a bad digest, but the empty first lot is reported: a lot is checked
         // completely before the next one.
         json bad = lot('b', {});
         bad["sha256"] = "x";
         return json{{"format", 1}, {"lots", {lot('a', {}), bad}}};
       },
       "lot vide"},
      {"onlyFormat", [] { return json::array({1}); },
       "index des lots illisible : invalid length 1, expected struct LotIndex with 2 elements"},
      {"entryObject",
       [] {
         json l = lot('a', {});
         l["files"] = json::array({{{"size", 1}}});
         return json{{"format", 1}, {"lots", {l}}};
       },
       "index des lots illisible : invalid type: map, expected tuple struct LotEntry"},
      {"entryLong",
       [] {
         json l = lot('a', {});
         // An entry is exactly a size and a digest, so a third element is refused.
         l["files"] = json::array({json::array({1, digest('1'), 3})});
         return json{{"format", 1}, {"lots", {l}}};
       },
       "index des lots illisible : trailing characters"},
      {"lotArray",
       [] {
         return json{{"format", 1}, {"lots", json::array({json::array({json::array(), 0, digest('a')})})}};
       },
       "index des lots illisible : invalid type: sequence, expected struct Lot"},
      {"missingSha",
       [] {
         json l = lot('a', {{1, digest('1')}});
         l.erase("sha256");
         return json{{"format", 1}, {"lots", {l}}};
       },
       "index des lots illisible : missing field `sha256`"},
  };
  for (const Case& c : cases) { EXPECT_EQ(error_of(c.doc()), c.error) << c.name; }
  // Written as raw text because a json object cannot hold one key twice. Column 47 is the closing
  // quote of the second "size", and here the position is part of the comparison.
  const auto twice = LotIndex::from_json(R"({"format":1,"lots":[{"files":[],"size":1,"size":2}]})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "index des lots illisible : duplicate field `size` at line 1 column 47");
}

}  // namespace
