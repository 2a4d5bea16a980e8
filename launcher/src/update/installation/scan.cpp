#include "update/installation/scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "distribution/hasher.hpp"
#include "update/disk.hpp"
#include "update/update_log.hpp"

namespace launcher_lib::update {
namespace scan {
namespace {

std::vector<std::uint64_t> content_sizes(std::span<const distribution::ReleaseFile> files) {
  std::vector<std::uint64_t> sizes;
  sizes.reserve(files.size());
  for (const auto& file : files) sizes.push_back(file.blob.size);
  return sizes;
}

enum class Verdict { Accepted, Verified, Needed };

constexpr std::size_t kOpenFolders = 256;

// Each folder of the list opened once, from the installation folder; at most
// kOpenFolders of them, so that the scan never takes the descriptors the rest
// of the program needs (the files of the folders beyond, -1 here, are reached
// by their whole path).
struct Folders {
  Folders(const std::filesystem::path& dir, std::span<const distribution::ReleaseFile> files)
      : fds(files.size(), -1), name_at(files.size(), 0) {
    opened.emplace_back(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const int top = opened.front().get();
    if (top < 0) return;
    std::unordered_map<std::string_view, int> fd_of;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string_view path = files[i].path;
      const std::size_t slash = path.rfind('/');
      if (slash == std::string_view::npos) {
        fds[i] = top;
        continue;
      }
      const auto [it, fresh] = fd_of.try_emplace(path.substr(0, slash), -1);
      if (fresh && opened.size() <= kOpenFolders) {
        const std::string name(it->first);
        opened.emplace_back(::openat(top, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        it->second = opened.back().get();
      }
      fds[i] = it->second;
      name_at[i] = slash + 1;
    }
  }

  std::vector<disk::Fd> opened;      // the installation folder first
  std::vector<int> fds;              // each file's folder
  std::vector<std::size_t> name_at;  // where each file's name starts in its path
};

// One file's verdict: its status (Needed unless a regular file of the
// release's size), then Accepted when the saved state vouches for that status,
// else its content hashed and Verified when it has the release's digest,
// Needed otherwise. `buffer` is the thread's read buffer.
Verdict examine(Shared& shared, std::size_t i, std::span<std::byte> buffer, Metadata& status) {
  const distribution::ReleaseFile& file = shared.files[i];

  // Symbolic links are followed. Release paths are relative.
  struct stat st {};
  const int folder = shared.folder_fds[i];
  const int got = folder >= 0 ? ::fstatat(folder, file.path.c_str() + shared.name_at[i], &st, 0)
                              : ::stat((shared.dir / file.path).c_str(), &st);
  if (got != 0) return Verdict::Needed;
  status = Metadata::from_stat(st);
  if (!status.is_regular() || status.size != file.blob.size) return Verdict::Needed;
  if (!shared.full && state::State::vouches(shared.records.find(file.path), file.blob, status)) { return Verdict::Accepted; }

  const std::filesystem::path path = shared.dir / file.path;

  // Read through the thread's own buffer (one allocation per thread, not per
  // file). The open never waits: should a FIFO have taken the file's place
  // since the status, it is refused instead of blocking the scan.
  auto digest = [&]() -> std::expected<distribution::Blob, common::IoError> {
    auto opened = disk::open_regular(path, disk::Links::Follow);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return disk::hash_fd(opened->fd.get(), buffer);
  }();
  shared.counters.bytes.fetch_add(status.size, std::memory_order_relaxed);
  if (!digest) return Verdict::Needed;
  if (digest->size == status.size && digest->sha256 == file.blob.sha256) return Verdict::Verified;
  return Verdict::Needed;
}

}  // namespace

void worker(Shared& shared) {
  const auto buffer = std::make_unique_for_overwrite<std::byte[]>(distribution::kHashBufferSize);
  const std::span<std::byte> view(buffer.get(), distribution::kHashBufferSize);
  while (const auto i = shared.next.next()) {
    Metadata status;
    switch (examine(shared, *i, view, status)) {
      case Verdict::Accepted: break;
      case Verdict::Verified: {
        const std::lock_guard hold(shared.verified_lock);
        shared.verified.emplace_back(*i, status);
        break;
      }
      case Verdict::Needed: {
        const std::lock_guard hold(shared.needed_lock);
        shared.needed.push_back(*i);
        break;
      }
    }
    shared.counters.files.fetch_add(1, std::memory_order_relaxed);
  }
}

std::vector<distribution::ReleaseFile> needed(const std::filesystem::path& dir, std::span<const distribution::ReleaseFile> files,
                                              state::State& state, bool full, const std::shared_ptr<ScanCounters>& counters,
                                              std::size_t workers) {
  // The threads take the biggest files first, each the next one as it frees up:
  // in list order a few huge files late in the list leave the other threads
  // idle. The results below are put back in list order.
  const auto sizes = content_sizes(files);
  const Folders folders(dir, files);
  // A full check reads every file whatever the state says. (Both sides
  // lvalues: the index refers to the map, never to a copy.)
  const state::Files none;
  const state::Index records(full ? none : state.files);
  Shared shared{
      .dir = dir,
      .folder_fds = folders.fds,
      .name_at = folders.name_at,
      .files = files,
      .records = records,
      .full = full,
      .counters = *counters,
      .next = pool::Dealer(pool::biggest_first(sizes)),
      .verified_lock = {},
      .verified = {},
      .needed_lock = {},
      .needed = {},
  };
  pool::run(workers, [&](std::size_t) { worker(shared); });

  // Recorded with the status read before hashing.
  for (const auto& [i, status] : shared.verified) state.record(files[i].path, files[i].blob, status);

  std::sort(shared.needed.begin(), shared.needed.end());
  std::vector<distribution::ReleaseFile> result;
  result.reserve(shared.needed.size());
  for (const std::size_t i : shared.needed) result.push_back(files[i]);
  return result;
}

}  // namespace scan

std::uint64_t scan_total(std::span<const distribution::ReleaseFile> files, bool full,
                         const std::optional<std::unordered_set<std::string>>& reread) {
  std::uint64_t total = 0;
  if (full) {
    for (const auto& file : files) total += file.blob.size;
    return total;
  }
  if (!reread || reread->empty()) return 0;
  std::uint64_t count = 0;
  for (const auto& file : files) {
    if (reread->contains(file.path)) {
      total += file.blob.size;
      ++count;
    }
  }
  if (count > 0) { logger()->warn("l'ordinateur a pu s'arrêter avant d'avoir tout écrit : fichiers relus fichiers={}", count); }
  return total;
}

ScanResult scan_blocking(std::filesystem::path dir, std::vector<distribution::ReleaseFile> files, state::State state, bool full,
                         std::shared_ptr<Live> live) {
  auto needed = scan::needed(dir, files, state, full, live->scan_counters());
  return ScanResult{std::move(needed), std::move(files), std::move(state)};
}

}  // namespace launcher_lib::update
