// The pack manifest "paquet.json": every file of the game's data pack.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/io_error.hpp"

namespace pack {

// How the pack's contents were prepared.
struct Settings {
  float webp_quality = 0;
  std::vector<std::string> lossy;
  std::uint32_t brotli_quality = 0;
};

// One file of the pack, its path relative to the pack folder.
struct Entry {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<std::string> source;
};

struct Manifest {
  std::uint32_t format = 0;
  std::string id;
  bool partial = false;
  Settings settings;
  std::vector<Entry> files;

  // Reads a manifest. A fault is an error of kind InvalidData (UnexpectedEof
  // when the text ends early) whose text names it, as a failed read would.
  static std::expected<Manifest, common::IoError> from_json(std::string_view text);
};

}  // namespace pack
