// The lot index: lots are stored objects holding several contents end to end.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "distribution/blob.hpp"

namespace distribution::lots {

// One content of a lot, written as the pair [size, digest].
struct LotEntry {
  std::uint64_t size = 0;
  std::string sha256;

  bool operator==(const LotEntry&) const = default;
};

struct Lot {
  std::vector<LotEntry> files;  // in the order their bytes lie in the lot
  Blob blob;                    // the lot object's own identity
};

// Contents larger than this are never put in a lot.
inline constexpr std::uint64_t max_entry_size = 8 * 1024 * 1024;

struct LotIndex {
  std::uint32_t format = 0;
  std::vector<Lot> lots;

  // Reads and checks an index; the error is the text of the first fault.
  static std::expected<LotIndex, std::string> from_json(std::string_view bytes);
};

}  // namespace distribution::lots
