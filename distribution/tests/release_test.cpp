/*
 * Checks the path from release JSON to an install list: Release::from_json reads and validates,
 * target picks the build for a platform key, and install_files_for joins that build's client files
 * with a pack manifest. valid_release supplies a document that passes, and the tests change it
 * before reading it again. The fault table compares the first error only, so its cases also fix
 * the order of the checks. Some conflicts are accepted on reading and refused when the install
 * list is made, which is why both stages have fault tests.
 */
#include "distribution/release.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <ostream>
#include <string>

#include "pack/manifest.hpp"

namespace {

using distribution::Release;
using json = nlohmann::ordered_json;

// The length is always 64, so the character alone decides validity: '1' or 'a' gives a good digest
// and 'g' a bad one.
std::string digest(char c) { return std::string(64, c); }

// A release that passes every check; tests break one thing at a time.
json valid_release() {
  // The path has no folder because top-level client files must sit at the root, as the
  // clientFolder case shows. Files of a platform build may be in folders.
  const json file = {{"path", "Avorane"}, {"executable", true}, {"size", 10}, {"sha256", digest('1')}};
  // One build serves both macOS keys, so a test can break one platform while the other stays
  // valid. The program must match the path of an executable client file exactly, and the second
  // file leaves out "executable" to exercise its default.
  const json build = {
      {"launcher",
       {{"latest", "0.4.0"},
        {"minimum", "0.3.0"},
        {"download", "/lanceur/mac"},
        {"app", json::array({{{"path", "Contents/MacOS/lanceur"}, {"size", 5}, {"sha256", digest('2')}}})}}},
      {"client", json::array({{{"path", "bin/avorane"}, {"executable", true}, {"size", 7}, {"sha256", digest('3')}},
                              {{"path", "lib/x.dylib"}, {"size", 8}, {"sha256", digest('4')}}})},
      {"program", "bin/avorane"}};
  // The pack id is digest('a'), the same id manifest_with uses, so the two fit together in the
  // install list tests.
  return {{"format", 1},
          {"version", "2026.12"},
          {"launcher",
           {{"latest", "0.4.0"},
            {"minimum", "0.1.0"},
            {"download", "/lanceur"},
            {"executable", {{"size", 3}, {"sha256", digest('5')}}}}},
          {"client", json::array({file})},
          {"pack", {{"id", digest('a')}, {"manifest", {{"size", 100}, {"sha256", digest('b')}}}, {"lots", nullptr}}},
          {"platforms", {{"macos-aarch64", build}, {"macos-x86_64", build}}}};
}

// The first fault's text, without the reader's " at line L column C" (the
// reader's own tests check positions).
std::string read_error(const json& doc) {
  const auto r = Release::from_json(doc.dump());
  if (r) { return "(accepted)"; }
  // Searches for the last occurrence, so only the end of the message is cut. A message without
  // that suffix is returned whole.
  const auto at = r.error().rfind(" at line ");
  return at == std::string::npos ? r.error() : r.error().substr(0, at);
}

TEST(Release, ReadsAValidDescription) {
  // Indented output, so the reader also meets line breaks and spaces between tokens.
  const auto r = Release::from_json(valid_release().dump(2));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version, "2026.12");
  ASSERT_TRUE(r->launcher.executable);
  EXPECT_EQ(r->launcher.executable->size, 3u);
  // The document has an explicit null here, which reads as no lots.
  EXPECT_FALSE(r->pack.lots);
  ASSERT_EQ(r->platforms.size(), 2u);
  EXPECT_EQ(r->platforms.begin()->first, "macos-aarch64");
  const auto& mac = r->platforms.at("macos-x86_64");
  EXPECT_EQ(mac.client[0].blob.size, 7u);
  EXPECT_TRUE(mac.client[0].executable);
  // This file has no "executable" key, which means false.
  EXPECT_FALSE(mac.client[1].executable);
  EXPECT_EQ(mac.launcher.app.size(), 1u);
}

TEST(Release, OptionalPartsTakeTheirDefaults) {
  json doc = valid_release();
  doc.erase("platforms");
  doc["launcher"].erase("executable");
  doc["pack"].erase("lots");
  // Keys the reader does not know are skipped at the top level and inside the launcher, however
  // deep their value.
  doc["unknown"] = {{"deep", json::array({1, "x", nullptr})}};
  doc["launcher"]["extra"] = true;
  const auto r = Release::from_json(doc.dump());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->platforms.empty());
  EXPECT_FALSE(r->launcher.executable);
  EXPECT_FALSE(r->pack.lots);

  // An explicit null has the same effect as leaving the key out. This holds for the optional
  // records, not for the "executable" flag of a file, where the executableNull case refuses null.
  doc["launcher"]["executable"] = nullptr;
  doc["pack"]["lots"] = json::array({5, digest('c')});  // the array form of a Blob
  const auto r2 = Release::from_json(doc.dump());
  ASSERT_TRUE(r2) << r2.error();
  EXPECT_FALSE(r2->launcher.executable);
  ASSERT_TRUE(r2->pack.lots);
  EXPECT_EQ(r2->pack.lots->size, 5u);
}

// Elements are matched by position, and optional ones at the end may be left out: the launcher
// stops before its executable, the pack before its lots and the platform launcher before its app.
TEST(Release, RecordsHaveAnArrayForm) {
  json doc = valid_release();
  doc["launcher"] = json::array({"0.4.0", "0.1.0", "/l"});
  doc["pack"] = json::array({digest('a'), json::array({1, digest('b')})});
  auto& build = doc["platforms"]["macos-x86_64"];
  // The new array is built completely from copies of the old client and program before it replaces
  // the build they come from.
  build = json::array({json::array({"1.0.0", "1.0.0", "/m"}), build["client"], build["program"]});
  const auto r = Release::from_json(doc.dump());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->platforms.at("macos-x86_64").launcher.app.empty());
}

// One change to a fresh valid release and the error it must give, without the reader's position.
// Cases that must still be read use the text "(accepted)".
struct Case {
  const char* name;
  std::function<void(json&)> change;
  std::string error;
};

// Cases print as their name in test listings.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ReleaseFaults : public testing::TestWithParam<Case> {};

// The document is built anew for each case, so no change leaks into the next one.
TEST_P(ReleaseFaults, GiveTheFirstFaultsText) {
  EXPECT_EQ(read_error([&] {
              json doc = valid_release();
              GetParam().change(doc);
              return doc;
            }()),
            GetParam().error);
}

// These two live at namespace scope so that the lambdas of the table can use them without a
// capture.
const std::string bad = "bad";
// Right length and wrong only in its last letter, so it shows that upper-case hex is refused.
const std::string upper = std::string(63, 'a') + "A";

// A fault inside a build is prefixed with its platform key, while faults of the top level stand
// alone. The "(accepted)" cases mark the edges of rules: "/" is a valid download path, a repeated
// top-level client file passes here and is refused only by the install list, and "games/data" is
// outside the folder "game" although it starts with the same letters. The case names become test
// names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseFaults,
    testing::Values(
        Case{"format2",
             [](json& d) {
               // Everything else is missing, yet the format is reported: an unknown format is
               // refused before any other field is required.
               d = {{"format", 2}};
             },
             "format de version 2 inconnu"},
        Case{"noFormat", [](json& d) { d.erase("format"); }, "version publiée illisible : missing field `format`"},
        Case{"format2Broken",
             [](json& d) {
               // Even a client of the wrong type does not hide the unknown format, because the
               // format is read in a pass of its own.
               d = {{"format", 2}, {"client", 3}};
             },
             "format de version 2 inconnu"},
        Case{"missingPack", [](json& d) { d.erase("pack"); }, "version publiée illisible : missing field `pack`"},
        Case{"sizeTooBig", [](json& d) { d["client"][0]["size"] = -1; },
             "version publiée illisible : invalid value: integer `-1`, expected u64"},
        Case{"fileAsArray",
             [](json& d) {
               // A file is accepted only as an object, although the launcher, the pack and blobs
               // also have an array form.
               d["client"][0] = json::array({"a", false, 1, digest('1')});
             },
             "version publiée illisible : invalid type: sequence, expected struct ReleaseFile"},
        Case{"executableNull", [](json& d) { d["client"][0]["executable"] = nullptr; },
             "version publiée illisible : invalid type: null, expected a boolean"},
        Case{"platformsArray", [](json& d) { d["platforms"] = json::array(); },
             "version publiée illisible : invalid type: sequence, expected a map"},
        Case{"clientObject", [](json& d) { d["client"] = json::object(); },
             "version publiée illisible : invalid type: map, expected a sequence"},
        Case{"badLatest", [](json& d) { d["launcher"]["latest"] = "0.4"; }, "version du lanceur invalide : 0.4"},
        Case{"badMinimum", [](json& d) { d["launcher"]["minimum"] = "x"; }, "version du lanceur invalide : x"},
        Case{"downloadEmpty", [](json& d) { d["launcher"]["download"] = ""; }, "téléchargement du lanceur hors du site : "},
        Case{"downloadSlashes", [](json& d) { d["launcher"]["download"] = "//evil.example/l"; },
             "téléchargement du lanceur hors du site : //evil.example/l"},
        Case{"downloadBackslash", [](json& d) { d["launcher"]["download"] = "/a\\b"; },
             "téléchargement du lanceur hors du site : /a\\b"},
        Case{"downloadRoot", [](json& d) { d["launcher"]["download"] = "/"; }, "(accepted)"},
        Case{"launcherExe", [](json& d) { d["launcher"]["executable"]["sha256"] = upper; }, "empreinte invalide : " + upper},
        Case{"packId", [](json& d) { d["pack"]["id"] = upper; }, "empreinte du paquet invalide"},
        Case{"manifestDigest", [](json& d) { d["pack"]["manifest"]["sha256"] = bad; }, "empreinte invalide : bad"},
        Case{"lotsDigest",
             [](json& d) {
               // Right length, but g is not a hex digit. Lots are optional, and their digest is
               // checked once they are given.
               d["pack"]["lots"] = {{"size", 1}, {"sha256", digest('g')}};
             },
             "empreinte invalide : " + digest('g')},
        Case{"noClient", [](json& d) { d["client"] = json::array(); }, "aucun fichier du client"},
        Case{"clientDigest", [](json& d) { d["client"][0]["sha256"] = bad; }, "empreinte invalide : bad"},
        Case{"clientFolder", [](json& d) { d["client"][0]["path"] = "bin/x"; }, "fichier du client invalide : bin/x"},
        Case{"clientUnsafe", [](json& d) { d["client"][0]["path"] = "con"; }, "fichier du client invalide : con"},
        Case{"clientGame", [](json& d) { d["client"][0]["path"] = "GaMe"; }, "le client ne peut pas s'appeler comme le paquet"},
        Case{"clientRepeated", [](json& d) { d["client"].push_back(d["client"][0]); }, "(accepted)"},
        Case{"platLauncher", [](json& d) { d["platforms"]["macos-x86_64"]["launcher"]["latest"] = "v1"; },
             "plateforme macos-x86_64 : version du lanceur invalide : v1"},
        Case{"platApp", [](json& d) { d["platforms"]["macos-x86_64"]["launcher"]["app"][0]["path"] = "../x"; },
             "plateforme macos-x86_64 : fichier de l'application du lanceur invalide : ../x"},
        Case{"platNoClient", [](json& d) { d["platforms"]["macos-x86_64"]["client"] = json::array(); },
             "plateforme macos-x86_64 : aucun fichier du client"},
        Case{"platCaseRepeat", [](json& d) { d["platforms"]["macos-x86_64"]["client"][1]["path"] = "BIN/Avorane"; },
             "plateforme macos-x86_64 : fichier du client invalide : BIN/Avorane"},
        Case{"platGame", [](json& d) { d["platforms"]["macos-x86_64"]["client"][1]["path"] = "GAME/data"; },
             "plateforme macos-x86_64 : fichier du client dans le paquet : GAME/data"},
        Case{"platGames", [](json& d) { d["platforms"]["macos-x86_64"]["client"][1]["path"] = "games/data"; }, "(accepted)"},
        Case{"programNotExe", [](json& d) { d["platforms"]["macos-x86_64"]["client"][0]["executable"] = false; },
             "plateforme macos-x86_64 : programme absent du client : bin/avorane"},
        Case{"programCase", [](json& d) { d["platforms"]["macos-x86_64"]["program"] = "bin/Avorane"; },
             "plateforme macos-x86_64 : programme absent du client : bin/Avorane"},
        Case{"unknownKey", [](json& d) { d["platforms"]["linux-x86_64"] = d["platforms"]["macos-x86_64"]; },
             "plateforme inconnue : linux-x86_64"},
        Case{"unknownKeyBroken",
             [](json& d) {
               d["platforms"]["linux-x86_64"] = d["platforms"]["macos-x86_64"];
               // The key is unknown and the build is broken too. The build's own fault is reported
               // first, so the key is judged after the content.
               d["platforms"]["linux-x86_64"]["client"] = json::array();
             },
             "plateforme linux-x86_64 : aucun fichier du client"},
        Case{"windowsInPlatforms", [](json& d) { d["platforms"]["windows-x86_64"] = d["platforms"]["macos-x86_64"]; },
             "plateforme inconnue : windows-x86_64"},
        Case{"capsKey", [](json& d) { d["platforms"]["MACOS-X86_64"] = d["platforms"]["macos-x86_64"]; },
             "plateforme inconnue : MACOS-X86_64"},
        Case{"bothBroken",
             [](json& d) {
               // Both builds are broken, and the fault of macos-aarch64 is the one reported
               // although this one is set first.
               d["platforms"]["macos-x86_64"]["client"] = json::array();
               d["platforms"]["macos-aarch64"]["program"] = "nope";
             },
             "plateforme macos-aarch64 : programme absent du client : nope"}),
    [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// A first pass reads only the format and a second reads the whole record. "[1]" satisfies the
// first and fails in the second, which wants 6 elements, while "[1, 2]" already stops at its
// second element in column 5. Positions are compared here, unlike in the fault table.
TEST(Release, ReadingRulesOfTheTwoPasses) {
  EXPECT_EQ(Release::from_json("[1, 2]").error(), "version publiée illisible : trailing characters at line 1 column 5");
  EXPECT_EQ(Release::from_json("[1]").error(),
            "version publiée illisible : invalid length 1, expected struct Release with 6 elements at line 1 column 3");
  EXPECT_TRUE(Release::from_json(valid_release().dump() + " \n\t x")
                  .error()
                  .starts_with("version publiée illisible : trailing characters at line 2 column "));
  EXPECT_TRUE(Release::from_json(valid_release().dump() + " \n\t\r\n"));
  // Column 22 is the closing quote of the second key, so the repeat is noticed before its value is
  // read.
  EXPECT_EQ(Release::from_json("{\"format\": 1, \"format\": 1}").error(),
            "version publiée illisible : duplicate field `format` at line 1 column 22");
  EXPECT_EQ(Release::from_json("{\"format\": \"1\"}").error(),
            "version publiée illisible : invalid type: string \"1\", expected u32 at line 1 column 14");
  EXPECT_EQ(Release::from_json("7").error(),
            "version publiée illisible : invalid type: integer `7`, expected struct Header at line 1 column 1");
  // A later platform key replaces an earlier one.
  std::string text = valid_release().dump();
  // Raw text again, since a json object cannot hold the same key twice.
  const std::string tail =
      ",\"macos-x86_64\":{\"launcher\":[\"1.0.0\",\"1.0.0\",\"/\"],\"client\":[{\"path\":\"p\","
      "\"executable\":true,\"size\":1,\"sha256\":\"" +
      digest('9') + "\"}],\"program\":\"p\"}}}";
  // The last two braces close the platforms and the document. The tail takes their place, adds a
  // second macos-x86_64 build and closes all three levels again.
  text.replace(text.size() - 2, 2, tail);
  const auto r = Release::from_json(text);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->platforms.at("macos-x86_64").program, "p");
}

// --- targets and the install list ---

pack::Manifest manifest_with(std::vector<std::string> paths) {
  pack::Manifest m;
  m.format = 1;
  m.id = digest('a');
  for (auto& p : paths) { m.files.push_back({std::move(p), 4, digest('e'), std::nullopt}); }
  return m;
}

// A macOS key gives the build listed under platforms, with the launcher as a set of app files. The
// Windows key has no entry there: its target comes from the top-level client and launcher, whose
// package is a single executable.
TEST(Target, PicksTheBuildOfAKey) {
  const Release release = *Release::from_json(valid_release().dump());
  const auto mac = release.target("macos-x86_64");
  ASSERT_TRUE(mac);
  EXPECT_EQ(mac->program, "bin/avorane");
  EXPECT_EQ(mac->launcher.download, "/lanceur/mac");
  ASSERT_TRUE(mac->launcher.package);
  // The variant tells the two package kinds apart, and get_if gives a null pointer for the wrong
  // one, which the next assertion turns into a failure.
  const auto* app = std::get_if<distribution::LauncherPackage::App>(&mac->launcher.package->variant);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->files.at(0).path, "Contents/MacOS/lanceur");

  const auto win = release.target("windows-x86_64");
  ASSERT_TRUE(win);
  EXPECT_EQ(win->program, "Avorane");
  ASSERT_TRUE(win->launcher.package);
  EXPECT_EQ(std::get<distribution::LauncherPackage::Executable>(win->launcher.package->variant).blob.size, 3u);

  // Keys match exactly, with case, and an unknown or empty key gives no target.
  for (const char* none : {"", "MACOS-X86_64", "linux-x86_64"}) { EXPECT_FALSE(release.target(none)) << none; }
}

// A missing executable and an empty app list both lead to a target without a package. The target
// itself still exists, so its client can be installed.
TEST(Target, WithoutLauncherFilesThereIsNoPackage) {
  json doc = valid_release();
  doc["launcher"].erase("executable");
  doc["client"][0]["executable"] = false;
  doc["platforms"]["macos-x86_64"]["launcher"]["app"] = json::array();
  const Release release = *Release::from_json(doc.dump());
  const auto win = release.target("windows-x86_64");
  EXPECT_FALSE(win->launcher.package);
  EXPECT_EQ(win->program, "Avorane");  // the first client file, executable or not
  EXPECT_FALSE(release.target("macos-x86_64")->launcher.package);
}

TEST(InstallList, ClientFilesThenThePackUnderGame) {
  const Release release = *Release::from_json(valid_release().dump());
  const auto target = *release.target("macos-x86_64");
  // Two client files come first, then the two manifest files with "game/" in front, in manifest
  // order. That makes 4 entries.
  const auto files = release.install_files_for(target, manifest_with({"data/a.bin", "b.txt"}));
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 4u);
  EXPECT_EQ((*files)[0].path, "bin/avorane");
  EXPECT_EQ((*files)[2].path, "game/data/a.bin");
  EXPECT_EQ((*files)[3].path, "game/b.txt");
  // Pack files are not executable, and their blob is the size and digest from the manifest.
  EXPECT_FALSE((*files)[2].executable);
  EXPECT_EQ((*files)[3].blob, (distribution::Blob{4, digest('e')}));

  // An empty manifest is no fault and leaves just the client files.
  const auto only_client = release.install_files_for(target, manifest_with({}));
  ASSERT_TRUE(only_client);
  EXPECT_EQ(only_client->size(), 2u);
}

// The document has a second top-level client file that differs from the first only in case.
// Reading accepts it and the macOS target does not use it, so it matters only in the last check,
// which uses the Windows target.
TEST(InstallList, Faults) {
  json doc = valid_release();
  doc["client"].push_back(doc["client"][0]);
  doc["client"][1]["path"] = "AVORANE";
  const Release release = *Release::from_json(doc.dump());
  const auto mac = *release.target("macos-x86_64");
  // Gives the fault text, or "(accepted)" when a list was made, so that each check below fits on
  // one line.
  const auto error = [&](const distribution::Target& t, const pack::Manifest& m) {
    const auto r = release.install_files_for(t, m);
    return r ? std::string("(accepted)") : r.error();
  };
  auto other_id = manifest_with({});
  // The same letters as the release's pack id but in upper case: the ids must be equal byte for
  // byte.
  other_id.id = std::string(64, 'A');
  EXPECT_EQ(error(mac, other_id), "le manifeste du paquet ne correspond pas à la version");
  // Duplicates are found without regard to ASCII case, and the message names the later path.
  EXPECT_EQ(error(mac, manifest_with({"a", "A"})), "fichier en double : game/A");
  // No other file here has this name, so it is reserved directly under game, in any ASCII case.
  // The next check shows that a subfolder may use it.
  EXPECT_EQ(error(mac, manifest_with({"PAQUET.json"})), "fichier en double : game/PAQUET.json");
  EXPECT_EQ(error(mac, manifest_with({"sub/paquet.json"})), "(accepted)");
  // The duplicate comes earlier in the list, but the bad path is reported: all pack paths are
  // checked before duplicates are looked for.
  EXPECT_EQ(error(mac, manifest_with({"a", "A", "x/../y"})), "fichier du paquet invalide : x/../y");
  auto bad_digest = manifest_with({"a"});
  bad_digest.files[0].sha256 = "zz";
  EXPECT_EQ(error(mac, bad_digest), "empreinte invalide : zz");
  EXPECT_EQ(error(*release.target("windows-x86_64"), manifest_with({})), "fichier en double : AVORANE");
}

}  // namespace
