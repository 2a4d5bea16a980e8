/*
 * Checks how the install folder is written to and read from reglages.json, and how a folder picked
 * by the user becomes the game folder. A failed save is reported with its error, while reading
 * gives no folder for the missing, malformed or unreadable files tried here.
 */
#include "core/startup/settings.hpp"

#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace launcher_lib::settings {
namespace {

namespace fs = std::filesystem;
using launcher_lib::testing::read_file;
using launcher_lib::testing::TempDir;
using launcher_lib::testing::write_file;

TEST(Settings, FileBytes) {
  EXPECT_EQ(Settings{}.to_text(), "{}");
  EXPECT_EQ(Settings{"/home/léa/Jeux/Avorane"}.to_text(), "{\n  \"install_dir\": \"/home/léa/Jeux/Avorane\"\n}");
  EXPECT_EQ(Settings{"/a \"b\"\\c\n\x01/d"}.to_text(), "{\n  \"install_dir\": \"/a \\\"b\\\"\\\\c\\n\\u0001/d\"\n}");
}

TEST(Settings, SaveWritesTheFileWholeAndCreatesTheFolder) {
  TempDir temp;
  const fs::path folder = temp / "deep/config";
  ASSERT_TRUE(Settings{"/games/Avorane"}.save(folder));
  EXPECT_EQ(read_file(folder / "reglages.json"), "{\n  \"install_dir\": \"/games/Avorane\"\n}");
  EXPECT_FALSE(fs::exists(folder / "reglages.json.tmp"));

  // The new text is shorter than the old one, so any remains of the first save after "{}" would be
  // seen.
  ASSERT_TRUE(Settings{}.save(folder));
  EXPECT_EQ(read_file(folder / "reglages.json"), "{}");
  EXPECT_EQ(saved_install_dir(folder), std::nullopt);
}

TEST(Settings, InvalidUtf8IsRefusedAndTheFileKept) {
  TempDir temp;
  ASSERT_TRUE(Settings{"/old"}.save(temp.path()));
  // The byte 0xff never occurs in UTF-8, yet a Linux path may hold it. The save must fail without
  // touching the earlier file.
  const auto saved = Settings{fs::path("/bad\xff/Avorane")}.save(temp.path());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, common::IoKind::InvalidData);
  EXPECT_EQ(saved.error().text(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(read_file(temp / "reglages.json"), "{\n  \"install_dir\": \"/old\"\n}");
  EXPECT_FALSE(fs::exists(temp / "reglages.json.tmp"));
}

TEST(Settings, SaveFailsWhenTheFolderCannotBeMade) {
  TempDir temp;
  // A plain file where a parent folder is needed makes the creation fail even for root, whom
  // permission bits would not stop.
  write_file(temp / "file", "x");
  const auto saved = Settings{"/x"}.save(temp / "file/config");
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().text().empty());
}

TEST(Settings, ReadingTheSavedFolder) {
  struct Case {
    const char* content;
    std::optional<fs::path> expected;
  };
  // White space around the document and unknown members are accepted, and the array form gives the
  // folder by position. A repeated key gives no folder rather than the first or last value, and so
  // does anything but white space after the closing bracket.
  const Case cases[] = {
      {"{\"install_dir\": \"/a/Avorane\"}", fs::path("/a/Avorane")},
      {" \n{ \"other\": [1, {\"x\": null}], \"install_dir\" : \"/b\" } \t\n", fs::path("/b")},
      {"[\"/c\"]", fs::path("/c")},
      {"{\"install_dir\": null}", std::nullopt},
      {"{}", std::nullopt},
      {"{\"other\": \"/d\"}", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
      {"{\"install_dir\": 5}", std::nullopt},
      {"{\"install_dir\": \"/e\", \"install_dir\": \"/f\"}", std::nullopt},
      {"{\"install_dir\": \"/g\"} x", std::nullopt},
      {"{\"install_dir\": \"/h\"}{}", std::nullopt},
  };
  TempDir temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    write_file(temp / "reglages.json", c.content);
    EXPECT_EQ(saved_install_dir(temp.path()), c.expected);
    EXPECT_EQ(read_file(temp / "reglages.json"), c.content);  // left as it is
  }
}

TEST(Settings, UnreadableFilesGiveNoFolder) {
  TempDir temp;
  EXPECT_EQ(saved_install_dir(temp.path()), std::nullopt);  // missing
  fs::create_directory(temp / "reglages.json");
  EXPECT_EQ(saved_install_dir(temp.path()), std::nullopt);  // a folder
  fs::remove(temp / "reglages.json");
  // A blocking open of a FIFO for reading waits for a writer, and none ever comes here, so a plain
  // open would hang the test.
  ASSERT_EQ(::mkfifo((temp / "reglages.json").c_str(), 0600), 0);
  EXPECT_EQ(saved_install_dir(temp.path()), std::nullopt);  // a FIFO, never waited on
}

TEST(Settings, GameFolderOfAChosenFolder) {
  struct Case {
    fs::path chosen;
    fs::path expected;
  };
  // The last name decides, whatever its case: AVORANE is kept, Avorane2 gets a subfolder. A
  // trailing slash or "/." does not hide the name, and ".." is not resolved. Bytes that are not
  // UTF-8 pass through, though save() would refuse them.
  const Case cases[] = {
      {"/", "/Avorane"},
      {"/home/p", "/home/p/Avorane"},
      {"/home/p/", "/home/p/Avorane"},
      {"/home/p/Avorane", "/home/p/Avorane"},
      {"/home/p/Avorane/", "/home/p/Avorane/"},
      {"/home/p/Avorane/.", "/home/p/Avorane/."},
      {"/home/p/AVORANE", "/home/p/AVORANE"},
      {"/home/p/avorane", "/home/p/avorane"},
      {"/home/p/Avorane2", "/home/p/Avorane2/Avorane"},
      {"/home/p/..", "/home/p/../Avorane"},
      {"/home/\xff/Avorane\xff", "/home/\xff/Avorane\xff/Avorane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    // The raw text is compared because path equality goes by component and would miss a doubled
    // slash.
    EXPECT_EQ(game_dir_in(c.chosen).native(), c.expected.native());
  }
}

}  // namespace
}  // namespace launcher_lib::settings
