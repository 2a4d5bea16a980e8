// File work of the update engine as plain blocking calls with errors as
// values: whole-file reads, whole-file writes (temporary file, then one
// rename), folder creation and folder syncs.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/io_error.hpp"

namespace launcher_lib::update {

// An error code of std::filesystem as a file-system error (its errno when it
// has one).
common::IoError io_error_of(const std::error_code& code);

// Creates the folder and every missing folder above it. True when something
// was created.
std::expected<bool, common::IoError> create_folders(const std::filesystem::path& folder);

// The whole content of a regular file. A folder, a FIFO or a device in its
// place is an error (opened without blocking, never read).
std::expected<std::string, common::IoError> read_whole_file(const std::filesystem::path& path);

enum class Durability : unsigned char {
  // Data and rename left to the system's write cache.
  Cached,
  // The data synced before the rename, the folder synced after it: the new
  // content is on storage when the write returns.
  Synced,
};

// Writes `bytes` to the temporary file of `path` (its extension replaced by
// "tmp", created with mode 0666 before the mask, truncated if present) and
// renames it over `path`. A temporary file left by a failure stays.
std::expected<void, common::IoError> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                                      Durability durability);

// fsync of a folder, so that the entries created or renamed in it last.
std::expected<void, common::IoError> sync_folder(const std::filesystem::path& folder);

}  // namespace launcher_lib::update
