/*
 * Tests the JSON reader through small records, each with a Schema that lists its fields. Together
 * the records cover the object, flat and tuple forms, optional fields, maps, number widths and raw
 * text. The tests call read on literal input and compare either the filled record or the error.
 * Messages and columns are compared exactly, so a change of wording or position in the parser
 * shows up here.
 */
#include "common/json_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Used as a list-like or object value inside Doc, and spread flat into Item.
struct Blob {
  std::uint64_t size = 0;
  std::string sha256;
};

// In JSON the members of `blob` stand beside `path`, not in an object of their own.
struct Item {
  std::string path;
  bool executable = false;
  Blob blob;
};

// The main record of these tests: three required fields followed by two optional ones. Their order
// in the schema is also their order in the array form.
struct Doc {
  std::uint32_t format = 0;
  std::string name;
  std::vector<Item> items;
  std::optional<Blob> extra;
  std::map<std::string, Blob> named;
};

// Read from an array of exactly two elements.
struct Pair {
  std::uint64_t size = 0;
  std::string digest;
};

// One required field, so that other keys in the input have to be skipped.
struct Single {
  std::uint32_t format = 0;
};

// Shows which numbers a float member takes, and its range.
struct Floats {
  float quality = 0;
};

// Integer members of different width and sign, for tests at the edges of their ranges.
struct Widths {
  std::uint8_t small = 0;
  std::uint16_t mid = 0;
  std::int64_t wide = 0;
};

// Holds one value as unparsed text. `after` shows that reading goes on at the right place behind
// it.
struct Kept {
  common::json::Raw any;
  std::uint8_t after = 0;
};

}  // namespace

// Form::Struct takes an object or an array: both {"size": 2, "sha256": "y"} and [1, "x"] are read
// as a Blob below.
template <>
struct common::json::Schema<Blob> {
  static constexpr std::string_view name = "Blob";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{field("size", &Blob::size), field("sha256", &Blob::sha256)};
};

// Form::FlatStruct takes an object but refuses an array; the sequenceForStruct case checks this.
template <>
struct common::json::Schema<Item> {
  static constexpr std::string_view name = "Item";
  static constexpr Form form = Form::FlatStruct;
  // The last two fields use functions that return a reference into `blob`, which is how flat keys
  // reach a nested member.
  static constexpr auto fields = std::tuple{
      field("path", &Item::path),
      optional_field("executable", &Item::executable),
      field("size", [](Item& i) -> std::uint64_t& { return i.blob.size; }),
      field("sha256", [](Item& i) -> std::string& { return i.blob.sha256; }),
  };
};

template <>
struct common::json::Schema<Doc> {
  static constexpr std::string_view name = "Doc";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{
      field("format", &Doc::format),        field("name", &Doc::name),
      field("items", &Doc::items),          optional_field("extra", &Doc::extra),
      optional_field("named", &Doc::named),
  };
};

// Form::TupleStruct takes an array and refuses an object. The elements are matched by position, so
// {"0": 1} is an error although a field is named "0".
template <>
struct common::json::Schema<Pair> {
  static constexpr std::string_view name = "Pair";
  static constexpr Form form = Form::TupleStruct;
  static constexpr auto fields = std::tuple{field("0", &Pair::size), field("1", &Pair::digest)};
};

template <>
struct common::json::Schema<Single> {
  static constexpr std::string_view name = "Single";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{field("format", &Single::format)};
};

template <>
struct common::json::Schema<Floats> {
  static constexpr std::string_view name = "Floats";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{field("quality", &Floats::quality)};
};

template <>
struct common::json::Schema<Widths> {
  static constexpr std::string_view name = "Widths";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{optional_field("small", &Widths::small), optional_field("mid", &Widths::mid),
                                            optional_field("wide", &Widths::wide)};
};

template <>
struct common::json::Schema<Kept> {
  static constexpr std::string_view name = "Kept";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{optional_field("any", &Kept::any), optional_field("after", &Kept::after)};
};

namespace {

using common::json::read;

TEST(JsonReader, ReadsObjectsArraysAndDefaults) {
  const auto doc = read<Doc>(R"( {"name": "r\u00e9\"x", "unknown": [1, {"a": null}, "s"], "format": 7,
        "items": [{"path": "a/b", "size": 3, "sha256": "ab", "executable": true},
                  {"sha256": "cd", "path": "c", "size": 18446744073709551615}],
        "named": {"z": [1, "x"], "a": {"size": 2, "sha256": "y"}, "z": [5, "w"]}} )");
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->format, 7u);
  EXPECT_EQ(doc->name, "r\xc3\xa9\"x");
  ASSERT_EQ(doc->items.size(), 2u);
  EXPECT_TRUE(doc->items[0].executable);
  EXPECT_FALSE(doc->items[1].executable);
  // The largest u64 has to come through exactly, which it would not by way of a double.
  EXPECT_EQ(doc->items[1].blob.size, UINT64_MAX);
  EXPECT_FALSE(doc->extra.has_value());
  ASSERT_EQ(doc->named.size(), 2u);
  EXPECT_EQ(doc->named.begin()->first, "a");
  EXPECT_EQ(doc->named.at("z").size, 5u);  // a later key replaces an earlier one

  // Keys in order, then a repeat of the last and of an earlier one.
  const auto ordered = read<Doc>(R"({"format": 1, "name": "", "items": [],
        "named": {"a": [1, "a"], "b": [2, "b"], "c": [3, "c"], "c": [4, "c2"], "a": [5, "a2"], "d": [6, "d"]}})");
  ASSERT_TRUE(ordered) << ordered.error().text();
  // Copies the map in iteration order, so both the sorting of keys and the values that won are
  // compared at once.
  std::vector<std::pair<std::string, std::uint64_t>> seen;
  for (const auto& [key, blob] : ordered->named) seen.emplace_back(key, blob.size);
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {{"a", 5}, {"b", 2}, {"c", 4}, {"d", 6}};
  EXPECT_EQ(seen, expected);

  // In array form the fields follow schema order. A null leaves `extra` empty, and the optional
  // `named` at the end may be missing altogether.
  const auto arr = read<Doc>(R"([1, "n", [], null])");
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(arr->format, 1u);
  EXPECT_FALSE(arr->extra.has_value());
  const auto with_extra = read<Doc>(R"([1, "n", [], [4, "q"]])");
  ASSERT_TRUE(with_extra);
  ASSERT_TRUE(with_extra->extra);
  EXPECT_EQ(with_extra->extra->size, 4u);

  const auto pair = read<Pair>("[0, \"d\"]");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->digest, "d");

  // A float member accepts a number written as an integer.
  const auto f = read<Floats>(R"({"quality": 80})");
  ASSERT_TRUE(f);
  EXPECT_FLOAT_EQ(f->quality, 80.0f);
}

// One bad input and the error it must give; `name` becomes part of the test's name, so it has to
// be unique and made of letters, digits or underscores.
struct Case {
  const char* name;
  const char* input;
  const char* error;  // the whole text, position included
};

// Cases print as their name in test listings.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class JsonReaderErrors : public testing::TestWithParam<Case> {};

TEST_P(JsonReaderErrors, NamesTheFirstFaultAndWhere) {
  const auto r = read<Doc>(GetParam().input);
  ASSERT_FALSE(r) << GetParam().input;
  // Compares the whole text, so the line and column are tested along with the message.
  EXPECT_EQ(r.error().text(), GetParam().error) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonReaderErrors,
    testing::Values(
        Case{"empty", "", "EOF while parsing a value at line 1 column 0"},
        Case{"duplicateField", "{\"format\": 1, \"format\": 2}", "duplicate field `format` at line 1 column 22"},
        Case{"missingFormat", "{\"items\": [], \"name\": \"x\"}", "missing field `format` at line 1 column 26"},
        Case{"missingName", "{\"format\": 1}", "missing field `name` at line 1 column 13"},
        Case{"stringForU32", "{\"format\": \"1\", \"name\": \"x\", \"items\": []}",
             "invalid type: string \"1\", expected u32 at line 1 column 14"},
        Case{"u32TooBig", "{\"format\": 4294967296}", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        Case{"negativeU32", "{\"format\": -1}", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
        Case{"fractionForU32", "{\"format\": 1.5}", "invalid type: floating point `1.5`, expected u32 at line 1 column 14"},
        Case{"exponentForU32", "{\"format\": 1e2}", "invalid type: floating point `100.0`, expected u32 at line 1 column 14"},
        Case{"nullForU32", "{\"format\": null}", "invalid type: null, expected u32 at line 1 column 15"},
        Case{"mapForSequence", "{\"format\": 1, \"name\": \"x\", \"items\": {}}",
             "invalid type: map, expected a sequence at line 1 column 37"},
        Case{"sequenceForStruct", "{\"format\": 1, \"name\": \"x\", \"items\": [[\"a\"]]}",
             "invalid type: sequence, expected struct Item at line 1 column 38"},
        Case{"u64TooBig",
             "{\"format\": 1, \"name\": \"x\", \"items\": [{\"path\": \"p\", \"size\": 18446744073709551616, "
             "\"sha256\": \"s\"}]}",
             "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 79"},
        Case{"nullForBool", "{\"format\": 1, \"name\": \"x\", \"items\": [{\"path\": \"p\", \"executable\": null}]}",
             "invalid type: null, expected a boolean at line 1 column 69"},
        Case{"sequenceForMap", "{\"format\": 1, \"name\": \"x\", \"items\": [], \"named\": []}",
             "invalid type: sequence, expected a map at line 1 column 50"},
        Case{"shortArray", "[1]", "invalid length 1, expected struct Doc with 5 elements at line 1 column 3"},
        Case{"longArray", "[1, \"n\", [], null, {}, 3]", "trailing characters at line 1 column 24"},
        Case{"trailingText", "{\"format\": 1, \"name\": \"x\", \"items\": []} x", "trailing characters at line 1 column 41"},
        Case{"emptyListItem", "{\"format\": 1,\n \"name\": \"x\",\n \"items\": [,]}", "expected value at line 3 column 12"},
        Case{"leadingZero", "{\"format\": 01}", "invalid number at line 1 column 13"},
        Case{"trailingComma", "{\"format\": 1,}", "trailing comma at line 1 column 14"},
        Case{"missingColon", "{\"format\" 1}", "expected `:` at line 1 column 11"},
        Case{"numberKey", "{1: 2}", "key must be a string at line 1 column 2"},
        Case{"endInObject", "{\"format\": 1", "EOF while parsing an object at line 1 column 12"},
        Case{"endInString", "{\"name\": \"abc", "EOF while parsing a string at line 1 column 13"},
        Case{"controlCharacter", "{\"name\": \"a\tb\"}",
             "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
        Case{"invalidUtf8", "{\"name\": \"\xff\"}", "invalid unicode code point at line 1 column 11"},
        Case{"invalidEscape", "{\"name\": \"\\x\"}", "invalid escape at line 1 column 12"},
        Case{"loneSurrogate", "{\"name\": \"\\ud800\"}", "lone leading surrogate in hex escape at line 1 column 16"},
        Case{"badLiteral", "{\"format\": tru}", "expected ident at line 1 column 15"}),
    [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// Too few elements give a length error with the count found. A surplus element is reported as
// trailing characters, because the reader expects the closing bracket there. Single shows the
// singular "1 element" and that an empty array does not satisfy a required field.
TEST(JsonReader, TupleStructsHaveExactLength) {
  EXPECT_EQ(read<Pair>("[1]").error().message, "invalid length 1, expected tuple struct Pair with 2 elements");
  EXPECT_EQ(read<Pair>("[1, \"a\", 2]").error().message, "trailing characters");
  EXPECT_EQ(read<Pair>("{\"0\": 1}").error().message, "invalid type: map, expected tuple struct Pair");
  EXPECT_EQ(read<Single>("[]").error().message, "invalid length 0, expected struct Single with 1 element");
}

TEST(JsonReader, EscapedKeysMatchDeclaredOnes) {
  const auto r = read<Single>(R"({"form\u0061t": 3})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->format, 3u);
  // The two escapes form one surrogate pair, U+1F600, which takes four bytes in UTF-8.
  const auto emoji = read<Doc>(R"([1, "\ud83d\ude00", []])");
  ASSERT_TRUE(emoji);
  EXPECT_EQ(emoji->name, "\xf0\x9f\x98\x80");
}

TEST(JsonReader, DeepNestingIsRefusedNotOverflowed) {
  // The brackets stand under an undeclared key, so it is the skipping code that meets them. It
  // recurses once per level, and without a limit 100000 levels could exhaust the stack.
  std::string deep = "{\"format\": 1, \"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  const auto r = read<Single>(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

TEST(JsonReader, SkippedValuesAreCheckedForSyntaxOnly) {
  // A double ends near 1.8e308, so 400 digits are beyond it.
  const std::string digits400(400, '7');
  // Numbers beyond a double's range under keys the record does not declare,
  // in a raw value, or deep in a skipped one.
  const std::string skipped[] = {
      R"({"format": 1, "zzz": 1e999})",
      R"({"format": 1, "zzz": -1e400})",
      R"({"zzz": 1E+999, "format": 1})",
      R"({"format": 1, "zzz": 0.1e-99999})",
      "{\"format\": 1, \"zzz\": " + digits400 + "}",
      "{\"format\": 1, \"zzz\": -" + digits400 + "." + digits400 + "}",
      R"({"format": 1, "zzz": [1, {"a": [-1e400, 1e999]}]})",
  };
  // Each input must still yield format 1, whether the oversized number comes before or after it.
  for (const auto& text : skipped) {
    const auto r = read<Single>(text);
    ASSERT_TRUE(r) << text << ": " << r.error().text();
    EXPECT_EQ(r->format, 1u) << text;
  }
  // A raw value is skipped, not converted, so 1e999 is kept as written.
  const auto raw = read<Kept>(R"({"any": [1e999], "after": 2})");
  ASSERT_TRUE(raw) << raw.error().text();
  EXPECT_EQ(raw->any.text, "[1e999]");

  // Still JSON: a number's syntax is checked wherever it stands.
  const std::pair<const char*, const char*> malformed[] = {
      {R"({"format": 1, "zzz": 1e})", "invalid number"},  {R"({"format": 1, "zzz": 01})", "invalid number"},
      {R"({"format": 1, "zzz": 1.})", "invalid number"},  {R"({"format": 1, "zzz": -})", "invalid number"},
      {R"({"format": 1, "zzz": +1})", "expected value"},  {R"({"format": 1, "zzz": .5})", "expected value"},
      {R"({"format": 1, "zzz": 1e+})", "invalid number"}, {R"({"format": 1, "zzz": [1e5 1]})", "expected `,` or `]`"},
  };
  // Skipped numbers still follow the JSON grammar: "+1" and ".5" cannot start a value at all,
  // while "1." and "1e" start as numbers and break off.
  for (const auto& [text, message] : malformed) {
    const auto r = read<Single>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
  // A declared key keeps its range.
  EXPECT_EQ(read<Floats>(R"({"quality": 1e999})").error().message, "number out of range");
  // The same spelling that passes under an unknown key fails here, because a declared field has to
  // be converted.
  EXPECT_EQ(read<Floats>(R"({"quality": -1e400})").error().message, "number out of range");
  // The digits overflow 64 bits, are then tried as a double, and overflow that too.
  EXPECT_FALSE(read<Single>("{\"format\": " + digits400 + "}"));
}

// The eof flag tells input that stops too early from input that is wrong: the first text could be
// completed, the second could not.
TEST(JsonReader, EndOfInputIsMarked) {
  EXPECT_TRUE(read<Single>("{\"format\": ").error().eof);
  EXPECT_FALSE(read<Single>("{\"format\": x}").error().eof);
}

TEST(JsonReader, NarrowAndSignedIntegersKeepToTheirRange) {
  // Each value is the limit of its type. The lowest i64 has a magnitude of 2^63, one more than the
  // highest, so it passes through its own branch in the parser.
  const auto ok = read<Widths>(R"({"small": 255, "mid": 65535, "wide": -9223372036854775808})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->small, 255);
  EXPECT_EQ(ok->mid, 65535);
  EXPECT_EQ(ok->wide, INT64_MIN);
  EXPECT_EQ(read<Widths>(R"({"wide": 9223372036854775807})")->wide, INT64_MAX);
  // Just past a limit the complaint is about the value. A number with a point or exponent is a
  // float whatever its value, so 1.0 and 1e3 are refused for their type.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"small": 256})", "invalid value: integer `256`, expected u8"},
      {R"({"small": -1})", "invalid value: integer `-1`, expected u8"},
      {R"({"mid": 65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"wide": 9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"wide": 1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"wide": 1e3})", "invalid type: floating point `1000.0`, expected i64"},
      {R"({"mid": "7"})", "invalid type: string \"7\", expected u16"},
      {R"({"small": null})", "invalid type: null, expected u8"},
  };
  for (const auto& [text, message] : refused) {
    const auto r = read<Widths>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
}

TEST(JsonReader, RawValuesKeepTheirTextWhateverTheirShape) {
  // The key "a" appears twice inside the raw value, which is fine there: repeated keys are checked
  // for declared fields, not in skipped text.
  const auto r = read<Kept>(R"({"any": {"a": [1, {"a": 2}], "a": null} , "after": 3})");
  ASSERT_TRUE(r);
  // The blank before the next comma is not part of the kept text.
  EXPECT_EQ(r->any.text, R"({"a": [1, {"a": 2}], "a": null})");
  EXPECT_EQ(r->after, 3);
  // A raw string keeps its quotes, and raw fields work in the array form too.
  EXPECT_EQ(read<Kept>(R"(["x", 1])")->any.text, R"("x")");
  EXPECT_EQ(read<Kept>(R"({"any": -0.5e1})")->any.text, "-0.5e1");
  // Still well-formed JSON, and still UTF-8.
  EXPECT_FALSE(read<Kept>(R"({"any": {"a": }})"));
  // The byte 0xFF cannot occur in UTF-8, so it is refused even though the string would not be
  // decoded for use.
  EXPECT_FALSE(read<Kept>("{\"any\": \"\xff\"}"));
}

}  // namespace
