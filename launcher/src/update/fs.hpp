// Small POSIX file helpers of the update engine: file status with nanosecond
// times, opening a file for reading only when it is a regular file, digesting
// and writing through a caller's buffer.
//
//   auto file = fs::open_regular(path, fs::Links::Refuse);   // never blocks on a FIFO
//   if (!file) return file.error();
//   auto blob = fs::hash_fd(file->fd.get(), buffer);         // buffer reused by the caller
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <utility>

#include "common/fd.hpp"
#include "common/io_error.hpp"
#include "distribution/blob.hpp"

namespace launcher_lib::update::fs {

using common::Fd;

// The status of the file at `path`, following symbolic links.
std::expected<struct stat, common::IoError> status(const std::filesystem::path& path);

// Whether the last component of a path may be a symbolic link.
enum class Links { Follow, Refuse };

// A file open for reading and its status.
struct OpenFile {
  Fd fd;
  struct stat status {};
};

// Error text of a file that is not a regular file.
inline constexpr const char* kNotRegularText = "pas un fichier ordinaire";

// Opens `path` for reading only when it is a regular file. The open itself never
// waits (O_NONBLOCK), so a FIFO or a device in its place cannot block the caller;
// anything but a regular file is refused (kind Other, text kNotRegularText) and
// closed at once. With Links::Refuse a symbolic link as last component is refused
// too (the system's "too many levels of symbolic links"). The descriptor given
// back reads in ordinary blocking mode.
std::expected<OpenFile, common::IoError> open_regular(const std::filesystem::path& path, Links links);

// The Blob of everything read from `fd` until its end, read through `buffer`
// (which must not be empty). Interrupted reads are retried.
std::expected<distribution::Blob, common::IoError> hash_fd(int fd, std::span<std::byte> buffer);

// Writes all of `bytes` to `fd`: interrupted writes are retried, a write that
// accepts no byte is an error.
std::expected<void, common::IoError> write_all(int fd, std::span<const std::byte> bytes);

}  // namespace launcher_lib::update::fs
