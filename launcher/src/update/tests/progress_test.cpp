/*
 * Checks that the progress record becomes JSON with a fixed key order, fixed phase names and nulls
 * for what is unknown. Records start from the initial one, get some fields changed, and are
 * compared as whole text, so a renamed, moved or dropped key fails. The direct text writer and the
 * JSON value are also held to the same output.
 */
#include "update/progress.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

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
  // This is 2^64 - 1, the largest 64-bit count: its twenty digits come out exact only if the
  // number never passes through a signed integer or a double.
  p.done = 18446744073709551615ULL;
  p.total = 2;
  p.filesDone = 3;
  p.filesTotal = 4;
  p.speed = 5;
  // Zero seconds is a known estimate, so it must be written as 0; null is for an absent one.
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
  // The loop counter is cast straight to a phase, so the enumerators must keep the numeric order
  // of this list: 4 is "downloading", for instance.
  for (int i = 0; i < 8; ++i) {
    const auto phase = static_cast<Phase>(i);
    EXPECT_EQ(phase_name(phase), names[i]);
    EXPECT_EQ(phase_from_name(names[i]), phase);
  }
  EXPECT_EQ(phase_from_name("Ready"), std::nullopt);
  EXPECT_EQ(phase_from_name(""), std::nullopt);
}

TEST(Progress, MessagesAreEscapedInsideTheRecord) {
  Progress p = Progress::initial(false);
  p.phase = Phase::Failed;
  p.message = "ligne 1\nligne \"2\"";
  const std::string text = to_json(p);
  // Inside the raw string the backslashes are real characters: the line break must appear as a
  // backslash and an "n".
  EXPECT_NE(text.find(R"("message":"ligne 1\nligne \"2\"")"), std::string::npos) << text;
}

TEST(Progress, TheJsonValueDumpsToTheSameText) {
  Progress p = Progress::initial(false);
  EXPECT_EQ(to_value(p).dump(), to_json(p));
  p.phase = Phase::Ready;
  p.etaSecs = 7;
  p.version = "2.0 «bêta»\t";
  // A bare control character has no short JSON escape, so both writers must agree on its longer
  // form.
  p.message = std::string("\x01", 1);
  p.launcher = LauncherNotice{.latest = "1", .download = "d", .required = false};
  EXPECT_EQ(to_value(p).dump(), to_json(p));
}

}  // namespace
