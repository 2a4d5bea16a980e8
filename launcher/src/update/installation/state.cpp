/*
 * Keeps a record per game file so that a later run can accept the file from its size and
 * modification time without reading it. load brings the records back from JSON, vouches decides
 * whether one still matches a file's status, record stores a fresh one, and save writes the whole
 * map out again. Index answers the same lookups from a hash table that borrows the map's keys and
 * records, so the map has to outlive it. forget_written_since drops the records whose files were
 * modified too late to be relied on.
 */
#include "update/installation/state.hpp"

#include <charconv>
#include <limits>

#include "common/json_writer.hpp"
#include "update/disk.hpp"
#include "update/update_log.hpp"

namespace cj = common::json;

// parse takes its keys from here, while to_json spells the same keys by hand: a key renamed in one
// place only would make load discard the saved state.
template <>
struct cj::Schema<launcher_lib::update::state::Installed> {
  static constexpr std::string_view name = "Installed";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{
      field("size", &launcher_lib::update::state::Installed::size),
      field("sha256", &launcher_lib::update::state::Installed::sha256),
      field("modified", &launcher_lib::update::state::Installed::modified),
  };
};

template <>
struct cj::Schema<launcher_lib::update::state::State> {
  static constexpr std::string_view name = "State";
  static constexpr Form form = Form::Struct;
  static constexpr auto fields = std::tuple{
      field("format", &launcher_lib::update::state::State::format),
      field("files", &launcher_lib::update::state::State::files),
  };
};

namespace launcher_lib::update {
namespace {

__extension__ typedef unsigned __int128 UInt128;

constexpr std::uint32_t kFormat = 1;
constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
constexpr const char* kStateTarget = "launcher_lib::update::state";

}  // namespace

std::filesystem::path state_folder(const std::filesystem::path& dir) { return dir / kStateFolder; }

std::filesystem::path temp_path_for(const std::filesystem::path& file) {
  std::filesystem::path temp = file;
  temp.replace_extension("tmp");
  return temp;
}

std::optional<std::uint64_t> nanos_since_epoch(std::int64_t seconds, std::int64_t nanoseconds) noexcept {
  // The signs are checked before the casts, because a negative value turned unsigned would become
  // a huge one.
  if (seconds < 0 || nanoseconds < 0 || nanoseconds >= static_cast<std::int64_t>(kNanosPerSecond)) { return std::nullopt; }
  // Seconds near 2^63 times 10^9 overflow 64 bits, so the sum is formed in 128. 1700000000 s and
  // 123456789 ns give 1700000000123456789; the last instant that fits is 18446744073 s and
  // 709551615 ns.
  const UInt128 total = static_cast<UInt128>(seconds) * kNanosPerSecond + static_cast<UInt128>(nanoseconds);
  if (total > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return static_cast<std::uint64_t>(total);
}

Metadata Metadata::from_stat(const struct stat& st) noexcept {
  return Metadata{
      .size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0,
      .mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec),
      .mtime_nsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec),
      .mode = static_cast<std::uint32_t>(st.st_mode),
  };
}

std::expected<Metadata, common::IoError> file_metadata(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(common::IoError::from_errno(errno));
  return Metadata::from_stat(st);
}

std::expected<Metadata, common::IoError> link_metadata(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(common::IoError::from_errno(errno));
  return Metadata::from_stat(st);
}

namespace state {

std::filesystem::path State::path(const std::filesystem::path& dir) { return state_folder(dir) / kStateFile; }

cj::Read<State> State::parse(std::string_view text) { return cj::read<State>(text); }

State State::load(const std::filesystem::path& dir) {
  const auto text = disk::read_whole_file(path(dir));
  if (!text) return State{};
  auto parsed = parse(*text);
  // parse accepts any format number, so the test belongs here; without it, records of another
  // format would be used as if they were of this one.
  if (!parsed || parsed->format != kFormat) {
    logger(kStateTarget)->warn("état de l'installation illisible : tout sera revérifié");
    return State{};
  }
  return std::move(*parsed);
}

std::string State::to_json() const {
  std::string out;
  // Room for every record unescaped: its path, its digest, the keys and two
  // numbers of at most 20 digits. One allocation for the whole text.
  std::size_t room = 32;
  // 96 covers the 37 bytes of keys and punctuation around a record plus two numbers of 20 digits,
  // 77 in all. Escaped characters can exceed the estimate, and the string then simply grows.
  for (const auto& [file, record] : files) room += file.size() + record.sha256.size() + 96;
  out.reserve(room);
  // The literal 1 is written rather than the format field, since a state that started empty holds
  // 0 and its file must still pass load's check. It has to change together with kFormat.
  out += "{\"format\":1,\"files\":{";
  bool first = true;
  for (const auto& [file, record] : files) {
    if (!first) out += ',';
    first = false;
    common::append_json_string(out, file);
    out += ":{\"size\":";
    common::append_json_number(out, record.size);
    out += ",\"sha256\":";
    common::append_json_string(out, record.sha256);
    out += ",\"modified\":";
    common::append_json_number(out, record.modified);
    out += '}';
  }
  out += "}}";
  return out;
}

std::expected<void, common::IoError> State::save(const std::filesystem::path& dir) const {
  if (auto created = disk::create_folders(state_folder(dir)); !created) return std::unexpected(std::move(created.error()));
  return disk::write_whole_file(path(dir), to_json(), disk::Durability::Cached);
}

void State::record(std::string file, const distribution::Blob& blob, const Metadata& metadata) {
  // A file whose time gives 0 here is not vouched for while that time stays unrepresentable:
  // vouches needs a time from the metadata before it compares.
  files.insert_or_assign(std::move(file), Installed{
                                              .size = blob.size,
                                              .sha256 = blob.sha256,
                                              .modified = metadata.modified().value_or(0),
                                          });
}

bool State::vouches_for(std::string_view file, const distribution::Blob& blob, const Metadata& metadata) const {
  const auto found = files.find(file);
  return vouches(found == files.end() ? nullptr : &found->second, blob, metadata);
}

Index::Index(const Files& files) {
  // A power of two lets a bit mask replace the modulo. 8 files keep 16 slots, 9 files need 18 and
  // get 32, and an empty map still has 16 free slots for find to probe.
  std::size_t n = 16;
  while (n < files.size() * 2) n *= 2;  // at most half full
  slots_.resize(n);
  const std::size_t mask = n - 1;
  for (const auto& [path, record] : files) {
    std::size_t i = std::hash<std::string_view>{}(path)&mask;
    while (slots_[i].record != nullptr) i = (i + 1) & mask;  // map keys are unique
    // The slot borrows the map's key and record. Erasing that entry or destroying the map would
    // leave both dangling.
    slots_[i] = Slot{path, &record};
  }
}

const Installed* Index::find(std::string_view path) const noexcept {
  const std::size_t mask = slots_.size() - 1;
  // Probing follows the constructor's hash and step, so the first free slot proves the path
  // absent. The loop needs no bound because at least half of the slots are free.
  for (std::size_t i = std::hash<std::string_view>{}(path)&mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.record == nullptr) return nullptr;
    if (slot.path == path) return slot.record;
  }
}

bool State::vouches(const Installed* record, const distribution::Blob& blob, const Metadata& metadata) {
  if (record == nullptr) return false;
  if (record->size != blob.size || record->sha256 != blob.sha256 || metadata.size != record->size) return false;
  const auto modified = metadata.modified();
  // The times must be equal: a file put back with an older time is refused just like a newer one.
  return modified && *modified == record->modified;
}

}  // namespace state

std::unordered_set<std::string> forget_written_since(state::State& state, std::optional<std::uint64_t> instant) {
  std::unordered_set<std::string> removed;
  for (auto it = state.files.begin(); it != state.files.end();) {
    // The bound is inclusive: for an instant of 100, a record of 99 stays and one of 100 goes. An
    // instant of 0 empties the state, as no unsigned time is below it.
    if (!instant || it->second.modified >= *instant) {
      // The successor is taken first because extract invalidates the iterator. The extracted node
      // has a mutable key, so the path is moved into the set instead of copied.
      auto next = std::next(it);
      removed.insert(std::move(state.files.extract(it).key()));
      it = next;
    } else {
      ++it;
    }
  }
  return removed;
}

}  // namespace launcher_lib::update
