// The scan of installed files: which files of the install list already hold
// their published content, and which must be fetched.
//
// A file whose size, record and modification time agree (`State::vouches_for`)
// is taken unread unless the check is `full`; any other file of the right size
// is read and its SHA-256 compared with the published one, and recorded when it
// matches. Four threads share the list and advance the scan counters.
//
//   auto needed = scan::needed(dir, files, state, full, live.scan_counters());
//   // needed: copies of the files to fetch, in install-list order
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "distribution/release_file.hpp"
#include "update/installation/state.hpp"
#include "update/live.hpp"
#include "update/pool.hpp"

namespace launcher_lib::update {

namespace scan {

// What the threads of one scan share; owned by `needed`, lent to the threads.
struct Shared {
  const std::filesystem::path& dir;
  // For each file, its folder opened once (-1 when it could not be) and the
  // offset of its name in its path: statuses are read by name in the folder,
  // without walking the folders' own path for every file.
  std::span<const int> folder_fds;
  std::span<const std::size_t> name_at;
  std::span<const distribution::ReleaseFile> files;
  // The state's records, indexed once for the threads' lookups.
  const state::Index& records;
  bool full = false;
  ScanCounters& counters;
  // Hands out the indexes of `files`, the biggest files first.
  pool::Dealer next;

  std::mutex verified_lock;
  // Files proven by their digest, with their status taken before reading.
  std::vector<std::pair<std::size_t, Metadata>> verified;
  std::mutex needed_lock;
  std::vector<std::size_t> needed;
};

// The files of `files` that must be fetched (copies, in list order). Starts
// `workers` threads (4 unless a test says otherwise) and waits for them, then
// records the verified files in `state`. Never fails: a file that cannot be
// examined is needed.
std::vector<distribution::ReleaseFile> needed(const std::filesystem::path& dir, std::span<const distribution::ReleaseFile> files,
                                              state::State& state, bool full, const std::shared_ptr<ScanCounters>& counters,
                                              std::size_t workers = pool::kWorkers);

// The body of each scan thread: takes files until none is left.
void worker(Shared& shared);

}  // namespace scan

// The number of bytes the scan is expected to read: every size with `full`;
// without it, the sizes of the files whose path is in `reread` (the records
// dropped after the journal check), with the warning "l'ordinateur a pu
// s'arrêter avant d'avoir tout écrit : fichiers relus" {fichiers} when at least
// one is; else 0.
std::uint64_t scan_total(std::span<const distribution::ReleaseFile> files, bool full,
                         const std::optional<std::unordered_set<std::string>>& reread);

// What the scan gives back to the worker.
struct ScanResult {
  std::vector<distribution::ReleaseFile> needed;
  std::vector<distribution::ReleaseFile> files;  // the install list, given back
  state::State state;                            // extended with the verified files
};

// The scan as the worker runs it on the blocking pool: owns its inputs and
// gives them back with the needed list.
ScanResult scan_blocking(std::filesystem::path dir, std::vector<distribution::ReleaseFile> files, state::State state, bool full,
                         std::shared_ptr<Live> live);

}  // namespace launcher_lib::update
