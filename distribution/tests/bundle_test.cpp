/*
 * Checks how app_bundle_of finds the application folder from a program's path. One table lists
 * paths that fit the layout "X.app/Contents/MacOS/program" with the folder expected for each, the
 * other lists paths that must give nothing. Both go through one helper that turns the result into
 * optional text.
 */
#include "distribution/bundle.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Compares the spelling, not the path: std::filesystem::path treats "/opt//Game.app" and
// "/opt/Game.app" as equal, which would hide a result that had been normalized.
std::optional<std::string> bundle_of(const char* program) {
  const auto app = distribution::app_bundle_of(program);
  if (!app) return std::nullopt;
  return app->native();
}

// The extension matches in any letter case, and the folder comes back as written in the input,
// with its doubled slashes and leading "./" kept.
TEST(AppBundle, FindsTheApplicationFolder) {
  const struct {
    const char* program;
    const char* app;
  } cases[] = {
      {"/Applications/Game.app/Contents/MacOS/prog", "/Applications/Game.app"},
      {"/Applications/Game.APP/Contents/MacOS/prog", "/Applications/Game.APP"},
      {"/Applications/Game.aPp/Contents/MacOS/prog", "/Applications/Game.aPp"},
      {"/Game.app/Contents/MacOS/prog", "/Game.app"},
      {"Game.app/Contents/MacOS/prog", "Game.app"},
      {"./Game.app/Contents/MacOS/prog", "./Game.app"},
      {"../Game.app/Contents/MacOS/prog", "../Game.app"},
      {"/opt/My Game.v2.app/Contents/MacOS/prog", "/opt/My Game.v2.app"},
      {"/opt/..app/Contents/MacOS/prog", "/opt/..app"},
      // Repeated "/", "." components and a trailing "/" do not count as components.
      {"//opt//Game.app//Contents///MacOS//prog", "//opt//Game.app"},
      {"/opt/Game.app/./Contents/./MacOS/./prog/.", "/opt/Game.app"},
      {"/opt/Game.app/Contents/MacOS/prog/", "/opt/Game.app"},
      // Going up is plain path logic: ".." is a step like any other.
      {"/opt/Game.app/Contents/MacOS/..", "/opt/Game.app"},
      {"/x/../Game.app/Contents/MacOS/prog", "/x/../Game.app"},
  };
  for (const auto& c : cases) { EXPECT_EQ(bundle_of(c.program), c.app) << c.program; }
}

// Near misses of the layout: "Contents" and "MacOS" are case-sensitive, and exactly one component
// must follow "MacOS". A trailing "/" adds none, so ".../Contents/MacOS/" still lacks a program.
TEST(AppBundle, GivesNothingOutsideTheLayout) {
  for (const char* program : {
           "/Applications/Game.app/contents/MacOS/prog",
           "/Applications/Game.app/Contents/macos/prog",
           "/Applications/Game/Contents/MacOS/prog",
           "/Applications/Game.app/Contents/MacOS",
           "/Applications/Game.app/Contents/MacOS/",
           "/Applications/Game.app/Contents/Resources/prog",
           "/Applications/Game.app/MacOS/prog",
           "/Applications/Game.app/Contents/MacOS/sub/prog",
           "/Applications/Game.apps/Contents/MacOS/prog",
           "/Applications/Gameapp/Contents/MacOS/prog",
           "/Applications/.app/Contents/MacOS/prog",  // ".app" has no extension
           "/Applications/../Contents/MacOS/prog",    // ".." has no extension
           "/Applications/./Contents/MacOS/prog",     // the "." is dropped
           "/Contents/MacOS/prog",
           "Contents/MacOS/prog",
           "MacOS/prog",
           "./Contents/MacOS/prog",
           "/usr/bin/prog",
           "prog",
           "/",
           "",
       }) {
    EXPECT_EQ(bundle_of(program), std::nullopt) << program;
  }
}

}  // namespace
