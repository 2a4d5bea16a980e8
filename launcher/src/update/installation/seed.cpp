#include "update/installation/seed.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "distribution/hasher.hpp"
#include "distribution/paths.hpp"
#include "update/disk.hpp"
#include "update/update_log.hpp"

namespace launcher_lib::update {
namespace seed {
namespace {

constexpr const char* kSeedTarget = "launcher_lib::update::seed";

using common::IoError;

// What became of one job.
enum class Copied { Yes, Mismatch, Failed };

// One job, once its source is known: the source opened (a regular file of the
// release's size, else Mismatch with nothing written), copied to a temporary
// file of the run while it is hashed, the copy checked against the release's
// digest (Mismatch, the copy removed), then renamed to its destination, made
// executable when the release says so, and its status taken into `installed`.
// On Failed, `error` says why.
Copied copy_one(Shared& shared, std::size_t job, std::span<std::byte> buffer, Metadata& installed, IoError& error) {
  const distribution::ReleaseFile& file = shared.needed[shared.jobs[job]];
  const std::filesystem::path source = shared.source / shared.index.at(file.blob.sha256);
  const std::filesystem::path temp = temp_path(shared.work, job);
  const std::filesystem::path destination = shared.dir / file.path;

  const auto fail = [&](IoError e) {
    ::unlink(temp.c_str());  // its own failure is ignored
    error = std::move(e);
    return Copied::Failed;
  };

  // The source lies in another installation: only a regular file is copied, and
  // never through a symbolic link. The open cannot block on a FIFO or a device,
  // and their content is never read (it could be endless).
  auto opened = disk::open_regular(source, disk::Links::Refuse);
  if (!opened) {
    error = std::move(opened.error());
    return Copied::Failed;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(opened->status.st_size);
  if (size != file.blob.size) return Copied::Mismatch;  // nothing written

  disk::Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) return fail(IoError::from_errno(errno));

  distribution::Hasher hasher;
  for (;;) {
    const ssize_t got = ::read(opened->fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::from_errno(errno));
    }
    if (got == 0) break;
    const auto bytes = buffer.first(static_cast<std::size_t>(got));
    hasher.update(bytes);
    if (auto written = disk::write_all(out.get(), bytes); !written) return fail(std::move(written.error()));
    // A source that grows while it is copied can no longer match: stop before
    // it fills the disk.
    if (hasher.count() > size) break;
  }
  if (auto closed = out.close(); !closed) return fail(std::move(closed.error()));
  const distribution::Blob got = hasher.finish();
  if (got.size != size || got.sha256 != file.blob.sha256) {
    if (::unlink(temp.c_str()) != 0) return fail(IoError::from_errno(errno));
    return Copied::Mismatch;
  }

  std::error_code code;
  std::filesystem::create_directories(destination.parent_path(), code);
  if (code) return fail(disk::io_error_of(code));
  if (::rename(temp.c_str(), destination.c_str()) != 0) return fail(IoError::from_errno(errno));
  if (file.executable && ::chmod(destination.c_str(), 0755) != 0) return fail(IoError::from_errno(errno));
  auto status = file_metadata(destination);
  if (!status) return fail(std::move(status.error()));
  installed = *status;
  return Copied::Yes;
}

}  // namespace

Index sources(const std::filesystem::path& official) {
  const state::State state = state::State::load(official);
  Index index;
  // In path order, so the smallest path of each content is kept.
  for (const auto& [path, record] : state.files) {
    // Paths of another installation's state file are outside input: a path
    // that could leave that installation (or is otherwise unfit) is not used.
    if (!distribution::is_safe_path(path)) continue;
    index.try_emplace(record.sha256, path);
  }
  return index;
}

Candidates candidates(std::span<const distribution::ReleaseFile> needed, const Index& index) {
  Candidates result;
  if (index.empty()) return result;
  for (const auto& file : needed) {
    if (index.contains(file.blob.sha256)) {
      ++result.files;
      result.bytes += file.blob.size;
    }
  }
  return result;
}

std::filesystem::path temp_path(const std::filesystem::path& work, std::size_t job) {
  return work / ("copie-" + std::to_string(job) + ".part");
}

void copy_worker(Shared& shared) {
  // Zero-filled once, reused for every job of this thread.
  std::vector<std::byte> buffer(kCopyBufferSize);
  while (const auto job = shared.next.next()) {
    const distribution::ReleaseFile& file = shared.needed[shared.jobs[*job]];
    Metadata installed;
    IoError error;
    switch (copy_one(shared, *job, buffer, installed, error)) {
      case Copied::Yes: {
        const std::lock_guard hold(shared.copied_lock);
        shared.copied.emplace_back(shared.jobs[*job], installed);
        break;
      }
      case Copied::Mismatch: break;
      case Copied::Failed:
        logger(kSeedTarget)->debug("copie impossible : téléchargé path={} error={}", file.path, error.text());
        break;
    }
    shared.counters.bytes.fetch_add(file.blob.size, std::memory_order_relaxed);
    shared.counters.files.fetch_add(1, std::memory_order_relaxed);
  }
}

std::vector<distribution::ReleaseFile> copy(const std::filesystem::path& source, const std::filesystem::path& dir,
                                            const std::filesystem::path& work, std::vector<distribution::ReleaseFile> needed,
                                            const Index& index, state::State& state,
                                            const std::shared_ptr<ScanCounters>& counters, std::size_t workers) {
  std::vector<std::size_t> jobs;
  std::vector<std::uint64_t> sizes;
  for (std::size_t i = 0; i < needed.size(); ++i) {
    if (index.contains(needed[i].blob.sha256)) {
      jobs.push_back(i);
      sizes.push_back(needed[i].blob.size);
    }
  }
  // Biggest contents first, each thread taking the next as it frees up; the
  // result keeps the needed list's order.
  auto order = pool::biggest_first(sizes);
  Shared shared{
      .source = source,
      .dir = dir,
      .work = work,
      .needed = needed,
      .index = index,
      .counters = *counters,
      .jobs = std::move(jobs),
      .next = pool::Dealer(std::move(order)),
      .copied_lock = {},
      .copied = {},
  };
  pool::run(workers, [&](std::size_t) { copy_worker(shared); });

  std::vector<bool> copied(needed.size(), false);
  for (const auto& [i, status] : shared.copied) {
    state.record(needed[i].path, needed[i].blob, status);
    copied[i] = true;
  }
  if (!shared.copied.empty()) {
    logger(kSeedTarget)->info("fichiers repris de l'installation officielle fichiers={}", shared.copied.size());
  }

  std::vector<distribution::ReleaseFile> rest;
  rest.reserve(needed.size() - shared.copied.size());
  for (std::size_t i = 0; i < needed.size(); ++i) {
    if (!copied[i]) rest.push_back(std::move(needed[i]));
  }
  return rest;
}

}  // namespace seed

seed::Index seed_sources_blocking(std::filesystem::path official) { return seed::sources(official); }

std::expected<SeedResult, common::IoError> seed_copy_blocking(std::filesystem::path dir, std::filesystem::path official,
                                                              std::filesystem::path work,
                                                              std::vector<distribution::ReleaseFile> needed, seed::Index index,
                                                              state::State state, std::shared_ptr<Live> live,
                                                              const writes::Clocks& clocks) {
  if (auto opened = writes::begin(dir, clocks); !opened) return std::unexpected(std::move(opened.error()));
  auto rest = seed::copy(official, dir, work, std::move(needed), index, state, live->scan_counters());
  if (auto saved = state.save(dir); !saved) return std::unexpected(std::move(saved.error()));
  if (auto redated = writes::redate(dir, clocks); !redated) return std::unexpected(std::move(redated.error()));
  return SeedResult{std::move(state), std::move(rest)};
}

}  // namespace launcher_lib::update
