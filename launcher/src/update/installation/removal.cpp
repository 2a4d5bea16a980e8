/*
 * Deletes files that should no longer be on disk, by two separate routes. The first takes
 * candidates from the saved records and, on a full check, from a walk of the game folder; once all
 * are gathered, each loses its record and is deleted through folder descriptors, with emptied
 * parents pruned behind it. The second walks one folder and unlinks by whole path whatever a set
 * of known texts does not name. Both walks use the same listing and turn its paths into "/"-joined
 * texts before comparing them.
 */
#include "update/installation/removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "common/io_error.hpp"
#include "common/utf8.hpp"
#include "distribution/paths.hpp"
#include "update/disk.hpp"
#include "update/update_log.hpp"

namespace launcher_lib::update {
namespace {

constexpr std::string_view kGameFolder = "game";

// `path` relative to `base`, strictly: nothing when a component is not UTF-8.
std::optional<std::string> relative_text_strict(const std::filesystem::path& path, const std::filesystem::path& base) {
  std::string text;
  for (const auto& component : path.lexically_relative(base)) {
    const std::string& name = component.native();
    // Giving up here makes remove_unknown delete the file, since no known text can be matched to
    // it.
    if (!common::is_valid_utf8(name)) return std::nullopt;
    if (!text.empty()) text += '/';
    text += name;
  }
  return text;
}

// Gives at least one part, even for an empty text, so delete_below can call back() and subtract
// one from the size. "game/a/b" gives "game", "a", "b". The parts are views into `text`, which
// must outlive them.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto slash = text.find('/');
    parts.push_back(text.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    text.remove_prefix(slash + 1);
  }
}

enum class Deletion { Deleted, Missing, Failed };

// Deletes the file `relative` (a safe path) below `dir`, then prunes the folders
// left empty up to, not including, `dir`. Each folder below `dir` is opened from
// its parent without following a symbolic link, so the deletion and the pruning
// stay inside `dir` even when a folder of the path has been replaced by a link
// pointing elsewhere.
Deletion delete_below(const std::filesystem::path& dir, std::string_view relative, common::IoError& error) {
  const auto failed = [&](int err) {
    // This applies at every level: a missing parent folder means the file is gone too, so it is no
    // error.
    if (err == ENOENT) return Deletion::Missing;
    error = common::IoError::from_errno(err);
    return Deletion::Failed;
  };
  const auto names = split(relative);
  std::vector<disk::Fd> folders;  // folders[k] holds names[k]; folders[0] is dir
  folders.reserve(names.size());
  // Opened without O_NOFOLLOW, so the installation folder itself may be a link; only the folders
  // below it may not.
  folders.emplace_back(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folders.back()) return failed(errno);
  for (std::size_t k = 0; k + 1 < names.size(); ++k) {
    const std::string name(names[k]);
    disk::Fd next(::openat(folders.back().get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return failed(errno);
    folders.push_back(std::move(next));
  }
  const std::string file(names.back());
  // With flags 0 this refuses a folder, and a symbolic link as last component is removed itself,
  // not its target.
  if (::unlinkat(folders.back().get(), file.c_str(), 0) != 0) return failed(errno);

  // Prune: remove each folder of the path while it is empty, deepest first.
  for (std::size_t k = names.size() - 1; k-- > 0;) {
    const std::string name(names[k]);
    // For "game/a/b", "a" is removed through the descriptor of "game", then "game" through that of
    // `dir`. A folder that still holds something refuses removal, which also keeps its parents
    // non-empty, so the climb stops. The file is gone by then, so the result stays Deleted.
    if (::unlinkat(folders[k].get(), name.c_str(), AT_REMOVEDIR) != 0) break;
  }
  return Deletion::Deleted;
}

}  // namespace

KeptSet::KeptSet(std::span<const distribution::ReleaseFile> files, std::string extra)
    : paths_(files.size()), extra_(std::move(extra)) {
  for (const auto& file : files) paths_.insert(file.path);
}

bool KeptSet::contains_lowercased(std::string_view path) const noexcept {
  return paths_.contains(path) || distribution::equals_folded(path, extra_);
}

KeptSet lowercase_paths(std::span<const distribution::ReleaseFile> files, std::string extra) {
  return KeptSet(files, std::move(extra));
}

std::vector<std::filesystem::path> list_files(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> result;
  // Folders wait on an explicit stack instead of recursion, so depth costs no call stack and only
  // one listing is open at a time.
  std::vector<std::filesystem::path> stack{root};
  while (!stack.empty()) {
    const std::filesystem::path folder = std::move(stack.back());
    stack.pop_back();
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) continue;  // skipped silently
    // This descriptor belongs to `listing` and is closed with it; it must not be closed
    // separately.
    const int folder_fd = ::dirfd(listing);
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(listing);
      if (entry == nullptr) break;
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      // Some filesystems do not report the type in the entry, so it is read from the status,
      // without following links.
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(folder_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // DT_LNK stands here for everything that is neither folder nor regular file, as all of
        // those are ignored below.
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (type == DT_DIR) {
        stack.push_back(folder / name);
      } else if (type == DT_REG) {
        result.push_back(folder / name);
      }
      // Symbolic links, devices, pipes and sockets are ignored.
    }
    ::closedir(listing);
  }
  return result;
}

std::string relative_text_lossy(const std::filesystem::path& path, const std::filesystem::path& base) {
  std::string text;
  for (const auto& component : path.lexically_relative(base)) {
    if (!text.empty()) text += '/';
    text += common::lossy_utf8(component.native());
  }
  return text;
}

std::uint64_t remove_stale(const std::filesystem::path& dir, state::Files& records, const KeptSet& kept, bool full) {
  std::vector<std::string> candidates;
  PathSet stale;
  // Only gathers: erasing a record inside this loop would invalidate the iteration. The candidates
  // are copies, so they survive the erasure of their records.
  for (const auto& [path, record] : records) {
    if (kept.contains_lowercased(path)) continue;
    candidates.push_back(path);
    stale.insert(distribution::fold_ascii(path));
  }
  if (full) {
    std::string folded;  // reused for every listed file
    for (const auto& file : list_files(dir / kGameFolder)) {
      // Taken relative to `dir`, not to the game folder, so the text starts with "game/" and
      // compares with kept and recorded paths.
      std::string text = relative_text_lossy(file, dir);
      if (kept.contains_lowercased(text)) continue;
      distribution::fold_ascii_into(text, folded);
      // Already queued from the records, so it is not queued twice.
      if (stale.contains(folded)) continue;
      candidates.push_back(std::move(text));
    }
  }

  std::uint64_t deleted = 0;
  for (const std::string& candidate : candidates) {
    // The record goes before the safety check and the deletion, so an unsafe path is forgotten too
    // while nothing on disk is touched. Unlisted files have no record to erase.
    if (const auto found = records.find(candidate); found != records.end()) records.erase(found);
    if (!distribution::is_safe_path(candidate)) continue;
    common::IoError error;
    switch (delete_below(dir, candidate, error)) {
      case Deletion::Deleted: ++deleted; break;
      case Deletion::Missing: break;
      case Deletion::Failed:
        logger()->warn("fichier retiré impossible à supprimer path={} error={}", candidate, error.text());
        break;
    }
  }
  return deleted;
}

void remove_unknown(const std::filesystem::path& folder, const PathSet& known) {
  for (const auto& file : list_files(folder)) {
    const auto text = relative_text_strict(file, folder);
    if (text && known.contains(*text)) continue;
    (void)::unlink(file.c_str());  // a failure is ignored
  }
}

// `kept` is owned here but still refers to the file list it was built from, which must stay alive
// until this returns.
RemovalResult remove_stale_blocking(std::filesystem::path dir, state::State state, KeptSet kept, bool full) {
  // Must finish before `state` is moved into the result; the removal edits its records in place.
  const std::uint64_t removed = remove_stale(dir, state.files, kept, full);
  return RemovalResult{std::move(state), removed};
}

void remove_unknown_blocking(std::filesystem::path folder, PathSet known) { remove_unknown(folder, known); }

}  // namespace launcher_lib::update
