// The update engine's file work, as plain blocking calls with errors as
// values: file status, opening a file for reading only when it is a regular
// file, digesting and writing through a caller's buffer, whole-file reads and
// writes (temporary file, then one rename), folder creation and folder syncs.
//
//   auto file = disk::open_regular(path, disk::Links::Refuse);   // never blocks on a FIFO
//   if (!file) return file.error();
//   auto blob = disk::hash_fd(file->fd.get(), buffer);         // buffer reused by the caller
//
//   auto out = disk::open_own_file(target, O_WRONLY, disk::Content::Empty, 0666);
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/fd.hpp"
#include "common/io_error.hpp"
#include "distribution/blob.hpp"

namespace launcher_lib::update::disk {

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

// What `open_own_file` does with the content of a regular file of ours found
// at the path.
enum class Content { Keep, Empty };

// Opens `path` (`access` O_WRONLY or O_RDWR) to write a file of ours: the
// regular file standing there when it has no other hard link (emptied for
// Content::Empty), else a new file made with `mode` (before the umask) in place
// of whatever stands there. A symbolic link, a FIFO, a device, a socket or a
// file with other hard links as last component is removed, never followed or
// opened, so nothing is written through it and nothing blocks. A folder there
// is an error (EISDIR). Folders on the way (symbolic links included) are
// followed as usual. The descriptor writes in ordinary blocking mode.
std::expected<Fd, common::IoError> open_own_file(const std::filesystem::path& path, int access, Content content, mode_t mode);

// For tests: `hook(path)` is called on the writing thread before every
// `open_own_file`, so that a test can hold a write in flight. Set it while no
// file is being written; an empty hook removes it.
using WriteHook = std::function<void(const std::filesystem::path&)>;
void set_write_hook(WriteHook hook);

// The Blob of everything read from `fd` until its end, read through `buffer`
// (which must not be empty). Interrupted reads are retried.
std::expected<distribution::Blob, common::IoError> hash_fd(int fd, std::span<std::byte> buffer);

// Writes all of `bytes` to `fd`: interrupted writes are retried, a write that
// accepts no byte is an error.
std::expected<void, common::IoError> write_all(int fd, std::span<const std::byte> bytes);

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

}  // namespace launcher_lib::update::disk
