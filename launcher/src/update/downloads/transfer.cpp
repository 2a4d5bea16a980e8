/*
 * Fetches release objects into partial files, puts the verified bytes at their final paths and
 * keeps the installation state in step with what was placed. Data flows from group_by_content
 * through transfers to one transfer_one per group, whose fetch calls place on success; installed
 * then hands the resulting records to the Sink. Concurrent transfers share that Sink, so its state
 * and its last save time each sit behind a mutex. Blocking file calls run on the blocking pool,
 * and the coroutines only wait for them. The state must be taken back from the Sink after the
 * transfers have ended, since later records would go into a moved-from object.
 */
#include "update/downloads/transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "update/disk.hpp"
#include "update/update_log.hpp"

namespace launcher_lib::update {

namespace asio = boost::asio;
using common::IoError;

namespace {

// Reads the metadata back from the placed file, so it must run after the rename or copy and after
// any chmod, which would change the status again.
std::expected<InstallRecord, IoError> record_of(const std::filesystem::path& target, const std::string& path) {
  auto metadata = file_metadata(target);
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  return InstallRecord{path, *metadata};
}

// Places the verified partial file at every path of the group: copies to all
// but the last, the partial file itself renamed onto the last.
std::expected<std::vector<InstallRecord>, IoError> place(const std::filesystem::path& dir, const std::filesystem::path& part,
                                                         const std::vector<distribution::ReleaseFile>& files) {
  // A failure part way drops these records, so files already placed by this call stay on disk but
  // are not reported to the state.
  std::vector<InstallRecord> records;
  records.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& file = files[i];
    const std::filesystem::path target = dir / file.path;
    // The rename consumes the partial file, so it has to come after every copy. With three paths,
    // i = 0 and i = 1 copy from it and i = 2 moves it; with a single path there is no copy at all.
    if (i + 1 == files.size()) {
      if (auto moved = move_into_place_blocking(part, target); !moved) return std::unexpected(std::move(moved.error()));
    } else {
      if (auto made = disk::create_folders(target.parent_path()); !made) return std::unexpected(std::move(made.error()));
      if (auto copied = copy_file_blocking(part, target); !copied) return std::unexpected(std::move(copied.error()));
    }
    if (file.executable) {
      if (auto exec = make_executable_blocking(target); !exec) return std::unexpected(std::move(exec.error()));
    }
    auto record = record_of(target, file.path);
    if (!record) return std::unexpected(std::move(record.error()));
    records.push_back(std::move(*record));
  }
  return records;
}

// Takes one group from download to recorded state. The group is held by reference, so its owner
// must outlive this coroutine; the first path of the group stands for the whole object in a
// download error.
asio::awaitable<std::expected<std::monostate, UpdateError>> transfer_one(const Updater& updater, Group& group, Sink& sink,
                                                                         fetch::FetchLimits limits) {
  using Result = std::expected<std::monostate, UpdateError>;
  const std::filesystem::path part = sink.downloads() / (group.blob.sha256 + std::string(kPartSuffix));
  auto url = object_url(updater, group.blob.sha256);
  if (!url) co_return std::unexpected(std::move(url.error()));
  const std::string name = group.files.front().path;

  // The verified object is put in place in the blocking call that verified it.
  std::optional<std::expected<std::vector<InstallRecord>, IoError>> placed;
  fetch::OnVerified place_it = [&] { placed = place(updater.dir, part, group.files); };
  auto got = co_await fetch::fetch(std::move(*url), part, updater.http, group.blob, sink.live().download_bytes(),
                                   /*skip_sync=*/true, limits, std::move(place_it));
  if (!got) co_return std::unexpected(UpdateError::from_download(name, std::move(got.error())));
  if (!placed) co_return std::unexpected(UpdateError::from(IoError{common::IoKind::Other, 0, "objet non placé"}));
  if (!*placed) co_return std::unexpected(UpdateError::from(std::move(placed->error())));

  auto recorded = co_await installed(updater, std::move(**placed), sink, group.blob);
  if (!recorded) co_return std::unexpected(std::move(recorded.error()));
  co_return Result{std::monostate{}};
}

}  // namespace

std::vector<Group> group_by_content(std::span<const distribution::ReleaseFile> files) {
  std::vector<Group> groups;
  // The keys are views into the caller's files, not into groups, because groups may reallocate as
  // it grows. The mapped value is an index for the same reason.
  std::unordered_map<std::string_view, std::size_t> position;
  position.reserve(files.size());
  for (const auto& file : files) {
    // groups.size() is the index the new group is about to get. For digests A, B, A the map gives
    // 0, 1 and then the existing 0, so the third file joins the first group.
    const auto [it, fresh] = position.try_emplace(file.blob.sha256, groups.size());
    if (fresh) {
      groups.push_back(Group{file.blob, {file}});
    } else {
      groups[it->second].files.push_back(file);
    }
  }
  return groups;
}

Sink::Sink(std::filesystem::path downloads, Live& live, state::State state, SteadyClock clock,
           std::chrono::nanoseconds save_interval, writes::Clocks journal_clocks)
    : downloads_(std::move(downloads)),
      live_(live),
      state_(std::move(state)),
      clock_(clock ? std::move(clock) : SteadyClock([] { return std::chrono::steady_clock::now(); })),
      save_interval_(save_interval),
      journal_clocks_(std::move(journal_clocks)) {
  // Set in the body because last_save_ is declared before clock_: a member initializer would call
  // the clock before it was constructed.
  last_save_ = clock_();
}

// Moves the paths out of the records, so callers may not use them afterwards. The vector keeps its
// length, which is why the count after the lock is still right.
void Sink::record(std::vector<InstallRecord>& records, const distribution::Blob& blob) {
  {
    std::lock_guard lock(state_mutex_);
    for (auto& r : records) state_.record(std::move(r.path), blob, r.metadata);
  }
  live_.download_files().fetch_add(records.size(), std::memory_order_relaxed);
}

// Holding the save lock throughout lets only one of several simultaneous callers see the interval
// as elapsed. The time advances when the copy is handed out, not when it is written, so a failed
// save is not tried again until another interval has passed.
std::optional<state::State> Sink::copy_if_due() {
  std::lock_guard save_lock(save_mutex_);
  const auto now = clock_();
  // With a last save at 100 s and a 10 s interval, 109 s gives nothing and 110 s gives a copy. A
  // reading before 100 s also gives nothing.
  if (now < last_save_ || now - last_save_ < save_interval_) return std::nullopt;
  last_save_ = clock_();
  std::lock_guard state_lock(state_mutex_);
  return state_;
}

state::State Sink::take_state() {
  std::lock_guard lock(state_mutex_);
  return std::move(state_);
}

state::State Sink::state_copy() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

asio::awaitable<std::expected<void, UpdateError>> installed(const Updater& updater, std::vector<InstallRecord> records,
                                                            Sink& sink, distribution::Blob blob) {
  // Recording comes before the due check, so a copy made now already contains these files.
  sink.record(records, blob);
  auto copy = sink.copy_if_due();
  if (!copy) co_return std::expected<void, UpdateError>{};
  // A named job: g++ 12 destroys a lambda with captures twice when it is a
  // temporary of a co_await expression.
  auto save = [dir = updater.dir, state = std::move(*copy), clocks = sink.journal_clocks()]() mutable {
    return save_state_and_redate_blocking(std::move(dir), std::move(state), clocks);
  };
  auto saved = co_await runtime::blocking(std::move(save));
  // The outer result tells whether the blocking task itself ran, the inner one whether the save
  // worked; only the outer one ends the transfer.
  if (!saved) co_return std::unexpected(UpdateError(UpdateError::Write{task_failure(saved.error())}));
  if (!*saved) logger()->warn("état de l'installation non enregistré error={}", saved->error().text());
  co_return std::expected<void, UpdateError>{};
}

asio::awaitable<std::expected<void, UpdateError>> transfers(const Updater& updater, std::vector<Group> groups, Sink& sink,
                                                            TransferOptions options) {
  // The groups live in this coroutine's frame, which stays until run_bounded has ended, so jobs
  // can refer to them. Each index is handed out once, so no two jobs touch the same group.
  co_return co_await detail::run_bounded<std::monostate, UpdateError>(
      groups.size(), options.in_flight, [&](std::size_t i) { return transfer_one(updater, groups[i], sink, options.fetch); },
      [](std::monostate&&) {});
}

std::expected<void, IoError> move_into_place_blocking(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A bare file name has no parent, and there is then no folder to create.
  if (to.has_parent_path()) {
    if (auto made = disk::create_folders(to.parent_path()); !made) return std::unexpected(std::move(made.error()));
  }
  // rename replaces an existing target in one step, but only within one file system; across two it
  // fails and the error is returned, with no fallback to copying.
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(IoError::last());
  return {};
}

std::expected<void, IoError> make_executable_blocking(const std::filesystem::path& path) {
  while (::chmod(path.c_str(), 0755) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::last());
  }
  return {};
}

std::expected<void, IoError> copy_file_blocking(const std::filesystem::path& from, const std::filesystem::path& to) {
  disk::Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(IoError::last());
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(IoError::last());
  // Keeps the permission, set-id and sticky bits and drops the file type: 0100755 becomes 0755.
  const mode_t mode = st.st_mode & 07777;
  auto opened = disk::open_own_file(to, O_WRONLY, disk::Content::Empty, mode);
  if (!opened) return std::unexpected(std::move(opened.error()));
  disk::Fd out = std::move(*opened);
  auto left = static_cast<std::uint64_t>(st.st_size);
  bool plain = false;  // copy_file_range cannot serve: read and write
  std::string buffer;
  // In range mode the loop ends when left reaches 0, so an empty file skips it. In plain mode left
  // is no longer updated and the end of input stops the loop.
  while (left > 0 || plain) {
    if (!plain) {
      // Null offsets make the kernel advance both descriptors' own positions, so a later switch to
      // read and write resumes exactly where the range copy stopped. Requests are capped at 1 GiB:
      // a 2.5 GiB file needs at least three calls.
      const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr,
                                          static_cast<std::size_t>(std::min<std::uint64_t>(left, 1u << 30)), 0);
      if (n > 0) {
        left -= std::min<std::uint64_t>(left, static_cast<std::uint64_t>(n));
        continue;
      }
      if (n == 0) break;  // the file is shorter than it was
      if (errno == EINTR) continue;
      // These four codes mean the call does not work for this pair of files or this kernel, so
      // plain reads take over; other errors, such as a full disk, end the copy.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
        return std::unexpected(IoError::last());
      }
      plain = true;
      buffer.resize(fetch::kIoBuffer);
    }
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    if (got == 0) break;
    if (auto w = disk::write_all(out.get(), std::as_bytes(std::span(buffer.data(), static_cast<std::size_t>(got)))); !w) {
      return w;
    }
  }
  // The copy takes the permission bits along (an existing file kept its own).
  if (::fchmod(out.get(), mode) != 0) return std::unexpected(IoError::last());
  // The close result is the copy's result, so an error reported only at close still fails it.
  return out.close();
}

asio::awaitable<std::expected<void, UpdateError>> move_into_place(std::filesystem::path from, std::filesystem::path to) {
  // The job refers to the parameters in this coroutine's frame, so the frame must last until the
  // job has ended.
  auto moved = co_await runtime::blocking([&] { return move_into_place_blocking(from, to); });
  if (!moved) co_return std::unexpected(UpdateError::from(task_failure(moved.error())));
  if (!*moved) co_return std::unexpected(UpdateError::from(std::move(moved->error())));
  co_return std::expected<void, UpdateError>{};
}

asio::awaitable<std::expected<void, IoError>> make_executable(std::filesystem::path path) {
  auto made = co_await runtime::blocking([&] { return make_executable_blocking(path); });
  if (!made) co_return std::unexpected(task_failure(made.error()));
  // The inner result already has the right error type and is passed on as it is; only a failed
  // task needs converting.
  co_return std::move(*made);
}

}  // namespace launcher_lib::update
