#include "update/progress.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using launcher_lib::update::append_json_string;
using launcher_lib::update::LauncherNotice;
using launcher_lib::update::Phase;
using launcher_lib::update::phase_from_name;
using launcher_lib::update::phase_name;
using launcher_lib::update::Progress;
using launcher_lib::update::to_json;
using launcher_lib::update::to_value;

TEST(Progress, TheFirstRecordOfARunWritesEveryKeyWithNulls) {
  EXPECT_EQ(to_json(Progress::initial(false)), R"({"phase":"checking","done":0,"total":0,"filesDone":0,"filesTotal":0,"speed":0,)"
                                               R"("etaSecs":null,"version":null,"message":null,"launcher":null,"beta":false})");
}

TEST(Progress, AFullRecordKeepsTheKeyOrderInsideTheNoticeToo) {
  Progress p = Progress::initial(true);
  p.phase = Phase::Downloading;
  p.done = 18446744073709551615ULL;
  p.total = 2;
  p.filesDone = 3;
  p.filesTotal = 4;
  p.speed = 5;
  p.etaSecs = 0;
  p.version = "1.2.3";
  p.message = "échec";
  p.launcher = LauncherNotice{.latest = "0.5.0", .download = "https://site/dl/l.dmg", .required = true};
  EXPECT_EQ(to_json(p), R"({"phase":"downloading","done":18446744073709551615,"total":2,"filesDone":3,"filesTotal":4,)"
                        R"("speed":5,"etaSecs":0,"version":"1.2.3","message":"échec",)"
                        R"("launcher":{"latest":"0.5.0","download":"https://site/dl/l.dmg","required":true},"beta":true})");
}

TEST(Progress, PhasesHaveTheirNamesInOrder) {
  const char* names[] = {"checking", "launcher", "scanning", "copying", "downloading", "installing", "ready", "failed"};
  for (int i = 0; i < 8; ++i) {
    const auto phase = static_cast<Phase>(i);
    EXPECT_EQ(phase_name(phase), names[i]);
    EXPECT_EQ(phase_from_name(names[i]), phase);
  }
  EXPECT_EQ(phase_from_name("Ready"), std::nullopt);
  EXPECT_EQ(phase_from_name(""), std::nullopt);
}

TEST(Progress, StringsEscapeQuotesBackslashesAndControlsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x0b\x1f", R"("\u0001\u000b\u001f")"},
      {"\x1e", R"("\u001e")"},
      {" \x7f", "\" \x7f\""},                         // DEL is no control below U+0020
      {"é à 日本 😀", "\"é à 日本 😀\""},               // non-ASCII as it is
      {"/path/with/slash", R"("/path/with/slash")"},  // "/" is not escaped
  };
  for (const Case& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out) << "input of " << c.in.size() << " bytes";
  }
}

// Long texts are checked eight bytes at a time: every byte value, at every
// place of a text longer than two such blocks, escapes as the rule says.
TEST(Progress, EveryByteAtEveryPlaceOfALongText) {
  const auto escaped = [](unsigned char c) -> std::string {
    switch (c) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\b': return "\\b";
      case '\f': return "\\f";
      case '\n': return "\\n";
      case '\r': return "\\r";
      case '\t': return "\\t";
      default: break;
    }
    if (c >= 0x20) return std::string(1, static_cast<char>(c));
    static constexpr char kHex[] = "0123456789abcdef";
    return std::string("\\u00") + kHex[c >> 4] + kHex[c & 0xF];
  };
  for (const char around : {'a', '\xc3'}) {  // ASCII, and bytes above 0x7f
    for (unsigned value = 0; value < 256; ++value) {
      const auto c = static_cast<unsigned char>(value);
      for (std::size_t at = 0; at < 19; ++at) {
        std::string in(19, around);
        in[at] = static_cast<char>(c);
        std::string out;
        append_json_string(out, in);
        const std::string expected = '"' + std::string(at, around) + escaped(c) + std::string(18 - at, around) + '"';
        ASSERT_EQ(out, expected) << "byte " << value << " at " << at;
      }
    }
  }
}

TEST(Progress, MessagesAreEscapedInsideTheRecord) {
  Progress p = Progress::initial(false);
  p.phase = Phase::Failed;
  p.message = "ligne 1\nligne \"2\"";
  const std::string text = to_json(p);
  EXPECT_NE(text.find(R"("message":"ligne 1\nligne \"2\"")"), std::string::npos) << text;
}

TEST(Progress, TheJsonValueDumpsToTheSameText) {
  Progress p = Progress::initial(false);
  EXPECT_EQ(to_value(p).dump(), to_json(p));
  p.phase = Phase::Ready;
  p.etaSecs = 7;
  p.version = "2.0 «bêta»\t";
  p.message = std::string("\x01", 1);
  p.launcher = LauncherNotice{.latest = "1", .download = "d", .required = false};
  EXPECT_EQ(to_value(p).dump(), to_json(p));
}

}  // namespace
