/*
 * Marks on disk the period in which written game files may not have reached storage, and judges
 * later whether the last write belongs to the computer's current run. begin syncs a marker before
 * the first file is written, redate moves its last instant forward, and clear removes it. check
 * compares that instant with a boot time worked out from the wall clock and the uptime. The
 * functions at the end join these steps to loading and saving the state; the two that save touch
 * the journal only once the save has succeeded.
 */
#include "update/installation/writes.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>

#include "common/json_writer.hpp"
#include "power/boot_time.hpp"
#include "runtime/blocking.hpp"
#include "runtime/timer.hpp"
#include "update/disk.hpp"
#include "update/update_log.hpp"

namespace cj = common::json;

template <>
struct cj::Schema<launcher_lib::update::writes::Marker> {
  static constexpr std::string_view name = "Marker";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{
      field("depuis", &launcher_lib::update::writes::Marker::depuis),
      field("derniere", &launcher_lib::update::writes::Marker::derniere),
  };
};

namespace launcher_lib::update::writes {
namespace {

__extension__ typedef __int128 Int128;

constexpr const char* kWritesTarget = "launcher_lib::update::writes";

// A negative duration counts as 0, since the cast alone would turn it into an enormous margin or
// delay.
std::uint64_t nanos_of(std::chrono::nanoseconds d) noexcept { return d.count() > 0 ? static_cast<std::uint64_t>(d.count()) : 0; }

std::optional<std::chrono::nanoseconds> uptime_of(const Clocks& clocks) {
  return clocks.uptime ? clocks.uptime() : power::uptime();
}

}  // namespace

std::uint64_t to_nanos(std::chrono::system_clock::time_point instant) noexcept {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
  // A nanosecond count of the system clock is a signed 64-bit value: it
  // always fits in 64 unsigned bits once it is not negative.
  return since > 0 ? static_cast<std::uint64_t>(since) : 0;
}

std::uint64_t now_nanos(const Clocks& clocks) { return to_nanos(clocks.wall()); }

std::filesystem::path journal_path(const std::filesystem::path& dir) { return state_folder(dir) / kJournalFile; }

std::string to_json(const Marker& marker) {
  std::string out = "{\"depuis\":";
  common::append_json_number(out, marker.depuis);
  out += ",\"derniere\":";
  common::append_json_number(out, marker.derniere);
  out += '}';
  return out;
}

std::optional<Marker> parse(std::string_view text) {
  auto marker = cj::read<Marker>(text);
  if (!marker) return std::nullopt;
  return *marker;
}

Journal read(const std::filesystem::path& dir) {
  const auto text = disk::read_whole_file(journal_path(dir));
  // Only a missing file means that no period was open. Other errors stay distinct because begin
  // then assumes the earliest possible start instead of a recent one.
  if (!text) return text.error().kind == common::IoKind::NotFound ? Journal::absent() : Journal::unreadable();
  const auto marker = parse(*text);
  return marker ? Journal::present(*marker) : Journal::unreadable();
}

std::expected<void, common::IoError> write(const std::filesystem::path& dir, std::uint64_t depuis, std::uint64_t derniere,
                                           bool flush) {
  // The value tells whether the state folder was made by this call, which decides about the extra
  // sync below.
  const auto created = disk::create_folders(state_folder(dir));
  if (!created) return std::unexpected(created.error());
  const std::string text = to_json(Marker{depuis, derniere});
  if (!flush) return disk::write_whole_file(journal_path(dir), text, disk::Durability::Cached);

  // The journal that opens a write period must be on storage before the
  // first file of the period is written: the data is synced, then renamed,
  // then the state folder is synced so that the rename itself lasts. A state
  // folder made just now is an entry of the installation folder: synced too.
  if (auto written = disk::write_whole_file(journal_path(dir), text, disk::Durability::Synced); !written) return written;
  if (*created) return disk::sync_folder(dir);
  return {};
}

std::expected<Marker, common::IoError> begin(const std::filesystem::path& dir, const Clocks& clocks) {
  const std::uint64_t now = now_nanos(clocks);
  const Journal journal = read(dir);
  std::uint64_t depuis = 0;
  switch (journal.kind) {
    case Journal::Kind::Absent: {
      const std::uint64_t back = nanos_of(clocks.begin_backdate);
      // An opening at 1700000000 s with a backdate of 1 s gives 1699999999 s. The comparison keeps
      // the unsigned subtraction from wrapping when the clock reads less than the backdate.
      depuis = now >= back ? now - back : 0;
      break;
    }
    // The old start is unknown, so the period reaches back to 0; forget_written_since with that
    // instant drops every record.
    case Journal::Kind::Unreadable: depuis = 0; break;
    // An earlier start is kept, so files of an unfinished period remain covered. If the clock was
    // set back, the start follows it: an old start of 500 with now at 300 becomes 300, never later
    // than derniere.
    case Journal::Kind::Present: depuis = std::min(journal.marker.depuis, now); break;
  }
  // The caller may write its first file only after this succeeds. The marker returned below equals
  // the one on disk, which is what clear_if_unchanged_blocking compares.
  if (auto written = write(dir, depuis, now, true); !written) return std::unexpected(std::move(written.error()));
  return Marker{depuis, now};
}

std::expected<Marker, common::IoError> redate(const std::filesystem::path& dir, const Clocks& clocks) {
  const Journal journal = read(dir);
  // An absent journal is treated like an unreadable one here, unlike in begin: with no known
  // start, the whole past is in doubt.
  const std::uint64_t depuis = journal.kind == Journal::Kind::Present ? journal.marker.depuis : 0;
  const std::uint64_t now = now_nanos(clocks);
  if (auto written = write(dir, depuis, now, false); !written) return std::unexpected(std::move(written.error()));
  return Marker{depuis, now};
}

Verdict check(const std::filesystem::path& dir, const Clocks& clocks) {
  const Journal journal = read(dir);
  if (journal.kind == Journal::Kind::Absent) return Verdict::absent();
  if (journal.kind == Journal::Kind::Unreadable) return Verdict::unreadable();
  const Marker& marker = journal.marker;

  const auto up = uptime_of(clocks);
  // Without an uptime the last write can't be placed in the current run, so the cautious verdict
  // is given.
  if (!up) return Verdict::interrupted(marker.depuis);
  const auto wall = clocks.wall();
  const Int128 wall_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count();
  // Signed 128-bit arithmetic lets the result go below zero without wrapping. A wall clock at 2000
  // s and an uptime of 1500 s put the boot at 500 s.
  const Int128 boot_ns = wall_ns - up->count();
  // A boot instant before the epoch, or beyond 64 bits, counts as 0.
  const std::uint64_t boot =
      boot_ns < 0 || boot_ns > std::numeric_limits<std::uint64_t>::max() ? 0 : static_cast<std::uint64_t>(boot_ns);
  const std::uint64_t margin = nanos_of(clocks.boot_margin);
  // The sum stops at the maximum, since a wrapped threshold would be tiny and make old writes look
  // current. A boot at 500 s with a margin of 5 s gives 505 s.
  const std::uint64_t threshold =
      boot > std::numeric_limits<std::uint64_t>::max() - margin ? std::numeric_limits<std::uint64_t>::max() : boot + margin;
  // A last write exactly on the threshold still counts as before the boot: with 505 s, 505 is
  // interrupted and 506 belongs to this run.
  if (marker.derniere <= threshold) return Verdict::interrupted(marker.depuis);

  // A clock before the epoch can't measure an age, so the write is not taken as settled.
  if (wall_ns < 0) return Verdict::recent();
  const std::uint64_t now = to_nanos(wall);
  // A last write in the future, after the clock was set back, has an age of 0 instead of a wrapped
  // one. With now at 2000 s, a write at 1400 s is 600 s old and stale; one at 1401 s is recent.
  const std::uint64_t elapsed = now > marker.derniere ? now - marker.derniere : 0;
  return elapsed >= nanos_of(clocks.settle) ? Verdict::stale() : Verdict::recent();
}

void clear(const std::filesystem::path& dir) {
  const auto path = journal_path(dir);
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  // errno is captured before the logger runs, as later calls may overwrite it.
  const auto error = common::IoError::from_errno(errno);
  logger(kWritesTarget)->warn("marque des écritures non retirée error={}", error.text());
}

void clear_if_unchanged_blocking(const std::filesystem::path& dir, Marker marker) {
  const Journal journal = read(dir);
  // Both instants must match. A begin or redate during the wait normally changes derniere, so a
  // period still in use keeps its journal.
  if (journal.kind == Journal::Kind::Present && journal.marker == marker) clear(dir);
}

// The path and marker are taken by value so that they live in the coroutine's frame; references
// could dangle once the starter has returned.
runtime::Task<void> clear_later(std::filesystem::path dir, Marker marker, std::chrono::nanoseconds delay) {
  try {
    co_await runtime::sleep_for(delay);
    // A named callable: g++ 12 mishandles temporaries inside a co_await
    // expression (destroying them twice).
    auto job = [dir = std::move(dir), marker] { clear_if_unchanged_blocking(dir, marker); };
    // The file work goes to the blocking pool so that it does not hold up the runtime's own
    // threads.
    auto done = co_await runtime::blocking(std::move(job));
    (void)done;
  } catch (const boost::system::system_error&) {
    // Cancelled (the runtime stopping): the journal stays for the next run.
  }
}

}  // namespace launcher_lib::update::writes

namespace launcher_lib::update {

// The verdict is only reported, not applied: the state still holds the records of an interrupted
// period until the caller drops them.
LoadedState load_state_blocking(std::filesystem::path dir, const writes::Clocks& clocks) {
  state::State state = state::State::load(dir);
  const writes::Verdict verdict = writes::check(dir, clocks);
  return LoadedState{std::move(state), verdict};
}

void clear_journal_blocking(std::filesystem::path dir) { writes::clear(dir); }

std::expected<writes::Marker, common::IoError> begin_writes_blocking(std::filesystem::path dir, const writes::Clocks& clocks) {
  return writes::begin(dir, clocks);
}

std::expected<writes::Marker, common::IoError> redate_journal_blocking(std::filesystem::path dir, const writes::Clocks& clocks) {
  return writes::redate(dir, clocks);
}

std::expected<void, common::IoError> save_state_and_redate_blocking(std::filesystem::path dir, state::State state,
                                                                    const writes::Clocks& clocks) {
  // When the save fails, the journal keeps its earlier last instant.
  if (auto saved = state.save(dir); !saved) return saved;
  if (auto redated = writes::redate(dir, clocks); !redated) return std::unexpected(std::move(redated.error()));
  return {};
}

std::expected<void, common::IoError> save_state_and_clear_blocking(std::filesystem::path dir, state::State state) {
  auto saved = state.save(dir);
  // The journal goes only after the state is written. Should the save fail, the marker remains for
  // the next check.
  if (saved) writes::clear(dir);
  return saved;
}

}  // namespace launcher_lib::update
