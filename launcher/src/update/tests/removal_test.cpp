/*
 * Exercises the deletion of files that a release no longer lists, on real temporary folders. A
 * kept set built from the release's files is compared with the recorded state and, in a full
 * check, also with what lies under "game"; each test then looks at the count, the remaining tree,
 * the surviving records and the log. Records leave the state even when their file is absent, out
 * of bounds or refuses to go. A separate removal, driven by exact paths instead of records, is
 * covered at the end.
 */
#include "update/installation/removal.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"
#include "tree_support.hpp"
#include "update/update_log.hpp"
#include "update_test_support.hpp"

namespace launcher_lib::update {
namespace {

using distribution::ReleaseFile;

// Passed as the extra kept path, since the release's own file list does not contain it: without it
// a full check would delete this file as unlisted.
constexpr std::string_view kManifest = "game/paquet.json";

// The relative texts of every regular file and folder under `root`, sorted
// (folders end with "/"); symbolic links are listed as "name@".
std::vector<std::string> tree_of(const std::filesystem::path& root) {
  std::vector<std::string> out;
  // The iterator does not enter linked folders by default, so a link shows up as one entry and
  // nothing behind it is listed.
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != decltype(it)(); ++it) {
    std::string text = it->path().lexically_relative(root).string();
    // This test must come before the folder one: is_directory() follows links, so a link to a
    // folder would otherwise be listed as a plain folder.
    if (it->is_symlink()) {
      text += "@";
    } else if (it->is_directory()) {
      text += "/";
    }
    out.push_back(text);
  }
  // Directory order is unspecified; sorting makes whole-list comparisons stable.
  std::sort(out.begin(), out.end());
  return out;
}

// Size and hash are those of the bytes, but the time is simply 1 and does not match the file on
// disk. Removal goes by the path, so these tests do not need a true time.
state::Installed record_of(std::string_view bytes) { return {bytes.size(), tree::sha256(bytes), 1}; }

TEST(LowercasePaths, FoldsAsciiLettersOnlyAndKeepsTheExtraAsGiven) {
  const std::vector<ReleaseFile> files{tree::file("Game/Data/Map.BIN", "x"), tree::file("game/Été.txt", "y")};
  const KeptSet kept = lowercase_paths(files, "game/paquet.json");
  for (const char* path :
       {"game/data/map.bin", "GAME/DATA/MAP.BIN", "game/Été.txt", "GAME/Été.TXT", "game/paquet.json", "Game/Paquet.JSON"}) {
    EXPECT_TRUE(kept.contains_lowercased(path)) << path;
  }
  // "É" is not an ASCII letter: its case is not folded.
  for (const char* path : {"game/été.txt", "game/data/map.bi", "game/paquet.json2", ""}) {
    EXPECT_FALSE(kept.contains_lowercased(path)) << path;
  }
  // The extra is taken as it is given: lowercased forms never match capitals.
  const KeptSet odd = lowercase_paths({}, "Extra/AS/given");
  EXPECT_FALSE(odd.contains_lowercased("Extra/AS/given"));
  EXPECT_FALSE(odd.contains_lowercased("extra/as/given"));
}

TEST(ListFiles, RegularFilesOnlyDepthFirstWithoutFollowingLinks) {
  testing::TempDir dir;
  tree::put(dir.path(), "a.txt", "1");
  tree::put(dir.path(), ".hidden", "2");
  tree::put(dir.path(), "sub/deep/b.txt", "3");
  tree::put(dir.path(), "elsewhere/c.txt", "4");
  std::filesystem::create_symlink(dir / "elsewhere", dir / "sub/linked-folder");
  std::filesystem::create_symlink(dir / "a.txt", dir / "sub/linked-file");
  tree::make_fifo(dir / "sub/pipe");

  std::vector<std::string> got;
  for (const auto& path : list_files(dir.path())) got.push_back(path.lexically_relative(dir.path()).string());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{".hidden", "a.txt", "elsewhere/c.txt", "sub/deep/b.txt"}));
  // A folder that does not exist gives an empty list, not an exception, so a first installation
  // needs no special case.
  EXPECT_TRUE(list_files(dir / "no-such-folder").empty());
}

TEST(RelativeText, InvalidUtf8BecomesReplacementCharacters) {
  const std::filesystem::path base("/inst");
  // The byte FF can never occur in UTF-8 and becomes one replacement character (EF BF BD). E2 82
  // is the start of a three-byte character cut short: the two bytes together also give one, not
  // two. The literal is split before "b" because "b" is a hex digit and would be taken into the
  // \xff escape.
  EXPECT_EQ(relative_text_lossy(base / "game" /
                                    "a\xff"
                                    "b" /
                                    "\xe2\x82",
                                base),
            "game/a\xEF\xBF\xBD"
            "b/\xEF\xBF\xBD");
  EXPECT_EQ(relative_text_lossy(base / "game" / "Été", base), "game/Été");
}

// One installation folder with the release's kept set and a state.
struct Install {
  // Members are initialised in this order whatever the constructor says: the root must come before
  // the folder made from it, and the files before the kept set, which is built from them after the
  // list has been moved in.
  testing::TempDir root;
  std::filesystem::path dir = root / "inst";
  state::State state;
  std::vector<ReleaseFile> files;  // the kept set refers to them
  KeptSet kept;

  explicit Install(std::vector<ReleaseFile> listed)
      : files(std::move(listed)), kept(lowercase_paths(files, std::string(kManifest))) {
    std::filesystem::create_directories(dir);
  }
  // A file on disk, recorded.
  void recorded(const std::string& path, std::string_view bytes = "old") {
    tree::put(dir, path, bytes);
    state.files[path] = record_of(bytes);
  }
  // Works on the state's file map in place, so tests read the surviving records from the same
  // object afterwards.
  std::uint64_t remove(bool full) { return remove_stale(dir, state.files, kept, full); }
};

TEST(RemoveStale, KeepsListedFilesWhateverTheirLetterCase) {
  Install at({tree::file("game/Data/Map.bin", "m")});
  at.recorded("game/data/map.bin");
  tree::put(at.dir, kManifest, "{}");
  update_test::LogCapture log{std::string(kLogTarget)};

  // The disk and the record say "map.bin" where the release says "Map.bin", and neither the pass
  // over the records nor the one over the folder may treat it as stale.
  EXPECT_EQ(at.remove(true), 0u);
  EXPECT_EQ(tree_of(at.dir), (std::vector<std::string>{"game/", "game/data/", "game/data/map.bin", "game/paquet.json"}));
  EXPECT_EQ(at.state.files.size(), 1u);
  EXPECT_TRUE(log.lines().empty());
}

TEST(RemoveStale, DeletesUnlistedRecordsAndPrunesEmptiedFolders) {
  Install at({tree::file("game/keep.bin", "k")});
  at.recorded("game/keep.bin");
  at.recorded("old/readme.txt");
  at.recorded("game/a/b/c/gone.bin");
  tree::put(at.dir, "game/a/other.txt", "stays");  // unrecorded: stops the pruning

  // Two files go, and so do the folders they leave empty: "old", then "game/a/b/c" and "game/a/b".
  // Pruning climbs until it meets "game/a", which still holds a file. The count is of files only,
  // not folders.
  EXPECT_EQ(at.remove(false), 2u);
  EXPECT_EQ(tree_of(at.dir), (std::vector<std::string>{"game/", "game/a/", "game/a/other.txt", "game/keep.bin"}));
  EXPECT_EQ(at.state.files.size(), 1u);
  EXPECT_TRUE(at.state.files.contains("game/keep.bin"));
  EXPECT_TRUE(std::filesystem::is_directory(at.dir));
}

TEST(RemoveStale, TheInstallationFolderItselfIsNeverRemoved) {
  Install at({});
  at.recorded("lonely.txt");
  // Once its only file is gone the installation folder is empty too, which is where the upward
  // pruning has to stop.
  EXPECT_EQ(at.remove(false), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(at.dir));
  EXPECT_TRUE(tree_of(at.dir).empty());
}

TEST(RemoveStale, UnsafeRecordsAreForgottenButNothingOutsideOrInTheStateFolderIsDeleted) {
  Install at({});
  tree::put(at.root.path(), "outside.txt", "precious");
  tree::put(at.dir, ".avorane/etat.json", "{}");
  tree::put(at.dir, "game/.hidden", "h");
  // One record for each way out of bounds: climbing at the start, climbing after an ordinary
  // folder, the state folder, a hidden name under "game", and an absolute path. None is deleted or
  // counted, yet all leave the state, so they do not come back on the next run.
  for (const char* path : {"../outside.txt", "game/../../outside.txt", ".avorane/etat.json", "game/.hidden", "/etc/hostname"}) {
    at.state.files[path] = record_of("x");
  }

  EXPECT_EQ(at.remove(false), 0u);
  EXPECT_TRUE(at.state.files.empty());
  EXPECT_EQ(testing::read_file(at.root / "outside.txt"), "precious");
  EXPECT_EQ(testing::read_file(at.dir / ".avorane/etat.json"), "{}");
  EXPECT_TRUE(std::filesystem::exists(at.dir / "game/.hidden"));
}

TEST(RemoveStale, FullCheckAlsoDeletesUnlistedFilesUnderGame) {
  Install at({tree::file("game/keep.bin", "k")});
  tree::put(at.dir, "game/keep.bin", "k");
  tree::put(at.dir, kManifest, "{}");
  tree::put(at.dir, "game/extra.dat", "e");
  tree::put(at.dir, "game/Twin.dat", "1");
  tree::put(at.dir, "game/twin.dat", "2");
  tree::put(at.dir, "game/deep/er/x.dat", "x");
  tree::put(at.dir, "other/untracked.txt", "outside game: never looked at");

  // The same kind of unlisted file in a second installation, without the full check: having no
  // record, it is not noticed and stays.
  Install plain({tree::file("game/keep.bin", "k")});
  tree::put(plain.dir, "game/extra.dat", "e");
  EXPECT_EQ(plain.remove(false), 0u);
  EXPECT_TRUE(std::filesystem::exists(plain.dir / "game/extra.dat"));

  // The four are extra.dat, Twin.dat, twin.dat and deep/er/x.dat. The twins share one lowercased
  // form but are two files, and both must go; this count needs a file system that tells letter
  // case apart.
  EXPECT_EQ(at.remove(true), 4u);
  EXPECT_EQ(tree_of(at.dir),
            (std::vector<std::string>{"game/", "game/keep.bin", "game/paquet.json", "other/", "other/untracked.txt"}));
}

TEST(RemoveStale, FileAlreadyGoneIsNeitherLoggedNorCounted) {
  Install at({});
  at.state.files["game/vanished.bin"] = record_of("v");
  update_test::LogCapture log{std::string(kLogTarget)};
  // The file is already absent, which is the wanted end: the record goes, but the count tells only
  // of real deletions.
  EXPECT_EQ(at.remove(false), 0u);
  EXPECT_TRUE(at.state.files.empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST(RemoveStale, LinksAreNeverFollowedOutOfTheInstallation) {
  Install at({});
  const auto outside = at.root / "outside";
  tree::put(outside, "target.bin", "precious");
  tree::put(outside, "x.bin", "precious too");
  std::filesystem::create_directories(at.dir / "game");
  std::filesystem::create_symlink(outside / "target.bin", at.dir / "game/link.bin");
  std::filesystem::create_symlink(outside, at.dir / "game/linked-folder");
  // A record through a linked folder: deleting it would delete outside.
  at.state.files["game/linked-folder/x.bin"] = record_of("x");
  update_test::LogCapture log{std::string(kLogTarget)};

  // The full check meets two unlisted links under "game" and leaves both in place, so neither they
  // nor their targets are counted.
  EXPECT_EQ(at.remove(true), 0u);
  EXPECT_EQ(testing::read_file(outside / "target.bin"), "precious");
  EXPECT_EQ(testing::read_file(outside / "x.bin"), "precious too");
  EXPECT_TRUE(std::filesystem::is_symlink(at.dir / "game/link.bin"));
  EXPECT_TRUE(std::filesystem::is_symlink(at.dir / "game/linked-folder"));
  EXPECT_TRUE(at.state.files.empty());
  const auto lines = log.lines();
  // The only line is for the record that runs through the linked folder; the links met during the
  // full check are passed over silently. The system's error text is left out of the comparison.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("warning|fichier retiré impossible à supprimer path=game/linked-folder/x.bin error="))
      << lines[0];
}

TEST(RemoveStale, FileTheSystemRefusesToDeleteIsLoggedAndForgotten) {
  Install at({});
  // The checks below run without privileges, so the temporary root has to let another user pass
  // through it.
  std::filesystem::permissions(at.root.path(), std::filesystem::perms(0755));
  at.recorded("game/x");
  at.recorded("free/y");
  // Deleting a file needs write permission on its folder, not on the file. With 0555 on "game",
  // "game/x" cannot go, while "free/y" still can.
  std::filesystem::permissions(at.dir / "game", std::filesystem::perms(0555));
  (void)::chown(at.dir.c_str(), 65534, 65534);
  (void)::chown((at.dir / "free").c_str(), 65534, 65534);

  // The checks report through a number instead of test assertions: 0 means all passed, and the
  // others name the step that failed.
  const int status = update_test::unprivileged(at.dir / "game", [&] {
    update_test::LogCapture log{std::string(kLogTarget)};
    // Only "free/y" counts. The refused file still loses its record, and the next file is still
    // handled after the failure.
    if (at.remove(false) != 1) return 1;
    if (!at.state.files.empty()) return 2;
    const auto lines = log.lines();
    if (lines != std::vector<std::string>{"warning|fichier retiré impossible à supprimer path=game/x "
                                          "error=Permission denied (os error 13)"}) {
      return 3;
    }
    if (!std::filesystem::exists(at.dir / "game/x") || std::filesystem::exists(at.dir / "free")) return 4;
    return 0;
  });
  // Write permission is given back so that the temporary tree can be cleared.
  std::filesystem::permissions(at.dir / "game", std::filesystem::perms(0755));
  EXPECT_EQ(status, 0);
}

TEST(RemoveStaleBlocking, GivesBackTheStateAndTheCount) {
  Install at({tree::file("game/keep.bin", "k")});
  at.recorded("game/keep.bin");
  at.recorded("game/old.bin");
  RemovalResult result = remove_stale_blocking(at.dir, at.state, at.kept, false);
  EXPECT_EQ(result.removed, 1u);
  EXPECT_EQ(result.state.files.size(), 1u);
  EXPECT_TRUE(result.state.files.contains("game/keep.bin"));
}

TEST(RemoveUnknown, KeepsOnlyExactlyKnownPaths) {
  testing::TempDir dir;
  const auto app = dir / "app";
  tree::put(app, "Contents/Info.plist", "i");
  tree::put(app, "Contents/Old.txt", "o");
  tree::put(app, "Contents/Gone/deep.txt", "d");
  // This name is not valid UTF-8, so it matches no known path and is deleted like any other
  // unknown file.
  tree::put(app, "Contents/bad\xff.txt", "b");
  tree::put(dir.path(), "target.txt", "t");
  std::filesystem::create_symlink(dir / "target.txt", app / "Contents/link");

  remove_unknown_blocking(app, PathSet{"Contents/Info.plist", "Contents/link"});
  // Unlike the removal by records, this one leaves emptied folders behind: "Contents/Gone/" stays
  // after its only file is deleted.
  EXPECT_EQ(tree_of(app), (std::vector<std::string>{"Contents/", "Contents/Gone/", "Contents/Info.plist", "Contents/link@"}));
  EXPECT_TRUE(std::filesystem::exists(dir / "target.txt"));

  // Letter case counts here.
  remove_unknown(app, PathSet{"contents/info.plist"});
  // The link survives although the set no longer names it: only regular files are candidates for
  // deletion, so being listed was not what kept it the first time.
  EXPECT_EQ(tree_of(app), (std::vector<std::string>{"Contents/", "Contents/Gone/", "Contents/link@"}));
}

}  // namespace
}  // namespace launcher_lib::update
