// The installation state: for every game file the launcher itself wrote or
// verified, the published content (size, SHA-256) and the file's modification
// time right after. A file whose size and time still match, and whose record
// names the content the release asks for, is taken as correct unread.
//
// The state lives in "<dir>/.avorane/etat.json", written whole (to etat.tmp,
// then one rename, not synced) and read strictly:
//
//   {"format":1,"files":{"a/b.bin":{"size":3,"sha256":"…","modified":1700000000123456789}}}
//
//   State state = State::load(dir);              // never fails: empty when unusable
//   if (state.vouches_for(path, blob, metadata)) ...
//   state.record(path, blob, metadata);
//   if (auto saved = state.save(dir); !saved) ... // an IoError
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/io_error.hpp"
#include "common/json_reader.hpp"
#include "distribution/blob.hpp"

namespace launcher_lib::update {

// The state folder of an installation folder and its files.
inline constexpr std::string_view kStateFolder = ".avorane";
inline constexpr std::string_view kStateFile = "etat.json";

// "<dir>/.avorane".
std::filesystem::path state_folder(const std::filesystem::path& dir);
// The temporary file of a file written whole: its name with the extension
// replaced by "tmp" (etat.json -> etat.tmp).
std::filesystem::path temp_path_for(const std::filesystem::path& file);

// A modification time (seconds and nanoseconds since the epoch, as `stat`
// gives it) in nanoseconds since the epoch; nothing before the epoch, for a
// nanosecond field outside [0, 1e9), or beyond 2^64 - 1.
std::optional<std::uint64_t> nanos_since_epoch(std::int64_t seconds, std::int64_t nanoseconds) noexcept;

// What the state looks at in a file's status.
struct Metadata {
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;   // st_mtim.tv_sec
  std::int64_t mtime_nsec = 0;  // st_mtim.tv_nsec
  std::uint32_t mode = 0;       // st_mode (file type and permissions)

  static Metadata from_stat(const struct stat& st) noexcept;
  bool is_regular() const noexcept { return S_ISREG(mode); }
  bool is_directory() const noexcept { return S_ISDIR(mode); }
  // The modification time in nanoseconds since the epoch, if representable.
  std::optional<std::uint64_t> modified() const noexcept { return nanos_since_epoch(mtime_sec, mtime_nsec); }

  bool operator==(const Metadata&) const = default;
};

// `stat` of the path (a symbolic link is followed), with nanosecond times.
std::expected<Metadata, common::IoError> file_metadata(const std::filesystem::path& path);
// `lstat`: a symbolic link is described itself.
std::expected<Metadata, common::IoError> link_metadata(const std::filesystem::path& path);

namespace state {

// One file record.
struct Installed {
  std::uint64_t size = 0;      // size of the installed content, as published
  std::string sha256;          // its digest, as published
  std::uint64_t modified = 0;  // ns since the epoch right after writing; 0: not representable

  bool operator==(const Installed&) const = default;
};

// Records keyed by release path ("/"-separated), in plain byte order.
using Files = std::map<std::string, Installed, std::less<>>;

struct State {
  // 1 for a state read from a valid file, 0 for the empty state. Never written
  // back: the file always receives 1.
  std::uint32_t format = 0;
  Files files;

  // "<dir>/.avorane/etat.json".
  static std::filesystem::path path(const std::filesystem::path& dir);

  // The state of `dir`. No file or an unreadable one gives the empty state
  // silently; a file that does not parse, or whose format is not 1, gives the
  // empty state and the warning "état de l'installation illisible : tout
  // sera revérifié".
  static State load(const std::filesystem::path& dir);
  // Reads the state file's text strictly (the format number is not checked).
  static common::json::Read<State> parse(std::string_view text);
  // The exact bytes of the file: no white space, "format" 1, then "files".
  std::string to_json() const;
  // Writes the whole file: creates ".avorane" (and what is missing above it),
  // writes etat.tmp (not synced), renames it over etat.json. The first error;
  // a failed save leaves the previous etat.json in place.
  std::expected<void, common::IoError> save(const std::filesystem::path& dir) const;

  // Inserts or replaces the record of `path`: the blob's size and digest, the
  // metadata's modification time (0 when not representable).
  void record(std::string path, const distribution::Blob& blob, const Metadata& metadata);
  // True only when the record of exactly `path` names the blob (size, digest
  // byte for byte) and the metadata has that size and that modification time.
  // Reads nothing from the disk.
  bool vouches_for(std::string_view path, const distribution::Blob& blob, const Metadata& metadata) const;
  // The same rule for a record already found (null: no record).
  static bool vouches(const Installed* record, const distribution::Blob& blob, const Metadata& metadata);

  bool operator==(const State&) const = default;
};

// A read-only hash index of a state's records, for many lookups from several
// threads at once (the scan): one allocation, a lookup touches about one slot
// and one record where the map walks a dozen nodes. The map must not change
// while the index is used.
class Index {
public:
  explicit Index(const Files& files);
  // The record of `path`, or null.
  const Installed* find(std::string_view path) const noexcept;

private:
  struct Slot {
    std::string_view path;
    const Installed* record = nullptr;  // null: a free slot
  };
  std::vector<Slot> slots_;
};

}  // namespace state

// Removes every record modified at or after `instant` (every record without
// one) and gives the removed paths.
std::unordered_set<std::string> forget_written_since(state::State& state, std::optional<std::uint64_t> instant);

}  // namespace launcher_lib::update
