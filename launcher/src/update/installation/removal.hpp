// Removal of files the release no longer lists.
//
//   auto kept = lowercase_paths(files, "game/paquet.json");
//   std::uint64_t removed = remove_stale(dir, state.files, kept, full);
//   remove_unknown(app_folder, known);   // empties a folder of what `known` does not name
//
// `remove_stale` deletes the recorded files whose path (ASCII letters folded)
// is not kept, and on a full check also the unlisted files under "game"; it
// drops their records and prunes the folders it leaves empty. It never deletes
// a path that is not safe (`distribution::is_safe_path`: no "..", no hidden
// component such as the state folder), and never through a symbolic link to a
// folder, so nothing outside the installation folder is ever touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "distribution/paths.hpp"
#include "distribution/release_file.hpp"
#include "update/installation/state.hpp"

namespace launcher_lib::update {

// Texts compared as a hash set (known paths, stale paths).
using PathSet = std::unordered_set<std::string>;

// The kept set: the ASCII-lowercased path of every file of a list, and one
// extra text as it is given. The paths are not copied: the list must outlive
// the set.
class KeptSet {
public:
  KeptSet(std::span<const distribution::ReleaseFile> files, std::string extra);
  // Whether the ASCII-lowercased form of `path` is in the set.
  bool contains_lowercased(std::string_view path) const noexcept;

private:
  distribution::FoldedSet paths_;
  std::string extra_;
};

// The kept set of `files` and `extra`.
KeptSet lowercase_paths(std::span<const distribution::ReleaseFile> files, std::string extra);

// Deletes the stale files of the installation folder `dir` (see above) and gives
// how many were deleted. Removes the record of every file it takes for stale,
// whether or not the file could be deleted. Per-file failures are logged at WARN
// "fichier retiré impossible à supprimer" {path, error}; a file already gone is
// neither logged nor counted.
std::uint64_t remove_stale(const std::filesystem::path& dir, state::Files& records, const KeptSet& kept, bool full);

// Deletes every regular file under `folder` whose relative path text (each
// component strictly UTF-8, joined with "/") is not in `known` (exact
// comparison). Folders and symbolic links are never removed; failures are
// ignored.
void remove_unknown(const std::filesystem::path& folder, const PathSet& known);

// The regular files under `root`, depth first, without following symbolic links.
// Folders or entries that cannot be read are skipped.
std::vector<std::filesystem::path> list_files(const std::filesystem::path& root);

// `path` relative to `base` as text: its components joined with "/", a
// component that is not valid UTF-8 converted with U+FFFD in place of each
// invalid sequence.
std::string relative_text_lossy(const std::filesystem::path& path, const std::filesystem::path& base);

struct RemovalResult {
  state::State state;
  std::uint64_t removed = 0;
};

// `remove_stale` as the worker runs it on the blocking pool: owns the state
// and gives it back with the count.
RemovalResult remove_stale_blocking(std::filesystem::path dir, state::State state, KeptSet kept, bool full);

// `remove_unknown` on the blocking pool.
void remove_unknown_blocking(std::filesystem::path folder, PathSet known);

}  // namespace launcher_lib::update
