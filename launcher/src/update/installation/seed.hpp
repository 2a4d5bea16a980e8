// Seeding the beta copy from the main installation: every needed content that
// the main installation's state knows is copied from there, verified by size
// and SHA-256 in the same pass, and recorded; only the rest is downloaded.
//
//   seed::Index index = seed_sources_blocking(main_dir);
//   auto [files, bytes] = seed::candidates(needed, index);
//   auto seeded = seed_copy_blocking(dir, main_dir, work, std::move(needed), std::move(index),
//                                    std::move(state), live);
//   // seeded->needed: what is still to download; an IoError only from the journal or the save
//
// The main installation is another folder, and its state file is outside
// input: its paths are checked with `distribution::is_safe_path`, and a source
// is copied only when it is a regular file reached without a symbolic link as
// last component, opened so that a FIFO or a device never blocks the copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/io_error.hpp"
#include "distribution/release_file.hpp"
#include "update/installation/state.hpp"
#include "update/installation/writes.hpp"
#include "update/live.hpp"
#include "update/pool.hpp"

namespace launcher_lib::update {

namespace seed {

// Each copy thread's buffer: every byte is read once, digested and written,
// all while the block is still in the core's cache.
inline constexpr std::size_t kCopyBufferSize = 65'536;

// SHA-256 text -> path (relative to the main installation folder) of one file
// that the main installation records with that content: the smallest path.
using Index = std::unordered_map<std::string, std::string>;

// The source index of the main installation folder, from its state
// (`State::load`: missing or unreadable gives an empty index). Records whose
// path is not a safe relative path are left out.
Index sources(const std::filesystem::path& official);

struct Candidates {
  std::uint64_t files = 0;  // needed files whose content the index knows
  std::uint64_t bytes = 0;  // the sum of their content sizes
  bool operator==(const Candidates&) const = default;
};

// How many needed files the index can give, and their bytes. Files sharing a
// content each count.
Candidates candidates(std::span<const distribution::ReleaseFile> needed, const Index& index);

// "<work>/copie-<job>.part".
std::filesystem::path temp_path(const std::filesystem::path& work, std::size_t job);

// What the copy threads share; owned by `copy`.
struct Shared {
  const std::filesystem::path& source;
  const std::filesystem::path& dir;
  const std::filesystem::path& work;
  std::span<const distribution::ReleaseFile> needed;
  const Index& index;
  ScanCounters& counters;
  // Indexes into `needed` of the files the index knows; a job's number is its
  // position here.
  std::vector<std::size_t> jobs;
  // Hands out job numbers, the biggest contents first.
  pool::Dealer next;

  std::mutex copied_lock;
  // (index into needed, status of the installed file) of the files copied.
  std::vector<std::pair<std::size_t, Metadata>> copied;
};

// Copies what it can of `needed` from `source` into `dir` (through temporary
// files in `work`), records the copies in `state`, and gives the needed files
// not copied, in their order. Starts `workers` threads (4 unless a test says
// otherwise). A file that cannot be copied simply stays needed.
std::vector<distribution::ReleaseFile> copy(const std::filesystem::path& source, const std::filesystem::path& dir,
                                            const std::filesystem::path& work, std::vector<distribution::ReleaseFile> needed,
                                            const Index& index, state::State& state,
                                            const std::shared_ptr<ScanCounters>& counters, std::size_t workers = pool::kWorkers);

// The body of each copy thread: takes jobs until none is left.
void copy_worker(Shared& shared);

}  // namespace seed

// `seed::sources` as the worker runs it on the blocking pool.
seed::Index seed_sources_blocking(std::filesystem::path official);

struct SeedResult {
  state::State state;                             // with the copies recorded
  std::vector<distribution::ReleaseFile> needed;  // still to download
};

// The whole copying step, on the blocking pool: opens a write period, copies,
// saves the state, re-dates the journal. The error of the period's opening
// (nothing copied), of the save or of the re-dating.
std::expected<SeedResult, common::IoError> seed_copy_blocking(std::filesystem::path dir, std::filesystem::path official,
                                                              std::filesystem::path work,
                                                              std::vector<distribution::ReleaseFile> needed, seed::Index index,
                                                              state::State state, std::shared_ptr<Live> live,
                                                              const writes::Clocks& clocks = {});

}  // namespace launcher_lib::update
