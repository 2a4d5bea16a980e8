// The page's files as the build compiled them into the program: one Brotli
// stream per file in a perfect-hash table, with the script hashes that the
// content security policy needs. Made by the asset generator (embed/); read
// here. Nothing in it changes while the program runs, so reads need no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher_lib::shell {

// One record: the key ("/" + the file's path relative to the front-end
// folder) and the file as one Brotli stream. A slot without a record has an
// empty key.
struct AssetRecord {
  std::string_view key;
  std::string_view stored;
};

// The hashes of one HTML page's inline scripts and of its inline styles.
struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> scripts;
  std::span<const std::string_view> styles;
};

// What the generator emits. `slots` has a power-of-two size and every key
// sits in the slot its hash under `seed` names.
struct AssetData {
  std::uint64_t seed = 0;
  std::span<const AssetRecord> slots;
  std::span<const std::string_view> script_hashes;  // "'sha256-...'", sorted
  std::span<const PageHashes> page_hashes;          // sorted by page
};

// The slot hash of a key: FNV-1a over its bytes from a seeded start, then a
// final mix so that the low bits depend on every byte. Shared by the
// generator and the lookup.
constexpr std::uint64_t asset_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

// Decompresses one Brotli stream; nothing when it is not one whole valid
// stream.
std::optional<std::string> brotli_decompress(std::string_view stored);

// The shell's view of the table: get, list and the script hashes of a page.
class AssetTable {
public:
  AssetTable() = default;  // empty: every key is absent
  explicit AssetTable(const AssetData& data) : data_(&data) {}

  // The record of `key` (compared exactly, case included): one hash and one
  // comparison. Null when absent.
  const AssetRecord* find(std::string_view key) const;
  // The file's bytes, freshly decompressed; nothing when the key is absent
  // or its stream does not decompress.
  std::optional<std::string> get(std::string_view key) const;
  // Every (key, stored bytes) pair, sorted by key.
  std::vector<std::pair<std::string_view, std::string_view>> list() const;
  // The global script hashes followed by the page's own inline scripts'.
  std::vector<std::string> script_hashes(std::string_view page_key) const;
  // The hashes of the page's inline styles.
  std::vector<std::string> style_hashes(std::string_view page_key) const;
  std::size_t size() const;

private:
  const AssetData* data_ = nullptr;
};

}  // namespace launcher_lib::shell
