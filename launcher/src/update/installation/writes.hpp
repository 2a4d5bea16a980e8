// The write journal: "<dir>/.avorane/ecritures.json" marks a period in which
// game files were written and may still sit in the system's write cache.
//
//   {"depuis":1700000000000000000,"derniere":1700000042000000000}
//
// `depuis` is the instant from which files may be unsafe, `derniere` the last
// write (or re-dating), both in nanoseconds since the epoch. At the start of
// the game phases `check` compares it with the computer's start:
//
//   Verdict v = writes::check(dir);
//   switch (v.kind) {
//     case Verdict::Kind::Interrupted: forget_written_since(state, v.depuis); ...
//   }
//
// Opening a period (`begin`) is the one durable write: the journal's data is
// synced, renamed into place and the folder synced, before the caller writes
// its first file. Re-datings are plain writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/io_error.hpp"
#include "runtime/runtime.hpp"
#include "update/installation/state.hpp"

namespace launcher_lib::update::writes {

inline constexpr std::string_view kJournalFile = "ecritures.json";
// A write in the current run of the computer is safe this long after it.
inline constexpr std::chrono::seconds kSettleTime{600};
// A last write must lie more than this after the boot instant to belong to
// the current run.
inline constexpr std::chrono::seconds kBootMargin{5};
// A new period starts this long before its opening instant.
inline constexpr std::chrono::seconds kBeginBackdate{1};
// `clear_later` waits this long before removing an unchanged journal.
inline constexpr std::chrono::seconds kClearDelay{600};

// The clocks the journal reads; tests inject their own.
struct Clocks {
  // The wall clock (real time).
  std::function<std::chrono::system_clock::time_point()> wall = [] { return std::chrono::system_clock::now(); };
  // The time since the computer started (power::uptime), or nothing.
  std::function<std::optional<std::chrono::nanoseconds>()> uptime;  // empty: power::uptime
  std::chrono::nanoseconds settle = kSettleTime;
  std::chrono::nanoseconds boot_margin = kBootMargin;
  std::chrono::nanoseconds begin_backdate = kBeginBackdate;
};

// A wall-clock instant in nanoseconds since the epoch; 0 before the epoch or
// beyond 64 bits.
std::uint64_t to_nanos(std::chrono::system_clock::time_point instant) noexcept;
// "now" of the journal: `to_nanos` of the wall clock.
std::uint64_t now_nanos(const Clocks& clocks);

struct Marker {
  std::uint64_t depuis = 0;    // start of the write period
  std::uint64_t derniere = 0;  // last write or re-dating
  bool operator==(const Marker&) const = default;
};

// The journal as read: absent (no such file), unreadable (any other read
// error, or a text that does not parse), or a marker.
struct Journal {
  enum class Kind : std::uint8_t { Absent, Unreadable, Present };
  Kind kind = Kind::Absent;
  Marker marker;  // when Present

  static Journal absent() { return {Kind::Absent, {}}; }
  static Journal unreadable() { return {Kind::Unreadable, {}}; }
  static Journal present(Marker m) { return {Kind::Present, m}; }
  bool operator==(const Journal&) const = default;
};

// The result of `check`, values in the fixed order.
struct Verdict {
  enum class Kind : std::uint8_t {
    Unreadable,   // the journal exists but cannot be read or parsed
    Interrupted,  // last write before the computer's current start (or start unknown)
    Absent,       // no journal
    Recent,       // last write in the current run, less than 600 s ago
    Stale,        // last write in the current run, 600 s ago or more
  };
  Kind kind = Kind::Absent;
  std::uint64_t depuis = 0;  // Interrupted: the marker's `depuis`

  static Verdict unreadable() { return {Kind::Unreadable, 0}; }
  static Verdict interrupted(std::uint64_t depuis) { return {Kind::Interrupted, depuis}; }
  static Verdict absent() { return {Kind::Absent, 0}; }
  static Verdict recent() { return {Kind::Recent, 0}; }
  static Verdict stale() { return {Kind::Stale, 0}; }
  bool operator==(const Verdict&) const = default;
};

// "<dir>/.avorane/ecritures.json".
std::filesystem::path journal_path(const std::filesystem::path& dir);

// The marker's exact text: {"depuis":N,"derniere":M}.
std::string to_json(const Marker& marker);
// Strict reading of the journal's text.
std::optional<Marker> parse(std::string_view text);

// Reads the journal. Logs nothing.
Journal read(const std::filesystem::path& dir);
// Writes the journal whole: creates ".avorane", writes ecritures.tmp (mode
// 0666 before the mask), and renames it into place. With `flush` the data is
// synced before the rename and the folder after it, so the new journal is on
// storage when this returns. Any error as it is; a temporary file left by a
// failure stays.
std::expected<void, common::IoError> write(const std::filesystem::path& dir, std::uint64_t depuis, std::uint64_t derniere,
                                           bool flush);
// Opens or extends a write period (durably): depuis = now - 1 s without a
// journal, 0 for an unreadable one, else the smaller of the old one and now;
// derniere = now.
std::expected<Marker, common::IoError> begin(const std::filesystem::path& dir, const Clocks& clocks = {});
// Re-dating (not synced): depuis kept (0 without a readable journal), derniere = now.
std::expected<Marker, common::IoError> redate(const std::filesystem::path& dir, const Clocks& clocks = {});
// The journal against the computer's start (see the verdicts).
Verdict check(const std::filesystem::path& dir, const Clocks& clocks = {});
// Removes the journal. Nothing when it does not exist; another failure is
// logged at WARN "marque des écritures non retirée" {error}.
void clear(const std::filesystem::path& dir);
// Removes the journal only when it still holds exactly `marker`.
void clear_if_unchanged_blocking(const std::filesystem::path& dir, Marker marker);
// Sleeps `delay` on the runtime's timer, then runs clear_if_unchanged_blocking
// on the blocking pool. Started as a detached task after a write period ends;
// its result and its failures are ignored (a cancelled sleep leaves the
// journal for the next run).
runtime::Task<void> clear_later(std::filesystem::path dir, Marker marker, std::chrono::nanoseconds delay = kClearDelay);

}  // namespace launcher_lib::update::writes

namespace launcher_lib::update {

// The blocking steps of the update worker around the journal. Each owns its
// folder path (and state); the worker runs them on the runtime's blocking pool.

struct LoadedState {
  state::State state;
  writes::Verdict verdict;
};
// State::load, then writes::check.
LoadedState load_state_blocking(std::filesystem::path dir, const writes::Clocks& clocks = {});
// writes::clear.
void clear_journal_blocking(std::filesystem::path dir);
// writes::begin.
std::expected<writes::Marker, common::IoError> begin_writes_blocking(std::filesystem::path dir,
                                                                     const writes::Clocks& clocks = {});
// writes::redate.
std::expected<writes::Marker, common::IoError> redate_journal_blocking(std::filesystem::path dir,
                                                                       const writes::Clocks& clocks = {});
// State::save, and only if it succeeded, the re-dating. The first error.
std::expected<void, common::IoError> save_state_and_redate_blocking(std::filesystem::path dir, state::State state,
                                                                    const writes::Clocks& clocks = {});
// State::save, and only if it succeeded, writes::clear. The save's result.
std::expected<void, common::IoError> save_state_and_clear_blocking(std::filesystem::path dir, state::State state);

}  // namespace launcher_lib::update
