/*
 * Provides the low-level steps for checking, digesting and writing files. open_regular yields a
 * descriptor already proven to be a regular file, which hash_fd can then read to its end through a
 * buffer the caller supplies. No state is kept between calls, and system failures come back as
 * IoError values.
 */
#include "update/fs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "distribution/hasher.hpp"

namespace launcher_lib::update::fs {

std::expected<struct stat, common::IoError> status(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(common::IoError::from_errno(errno));
  return st;
}

std::expected<OpenFile, common::IoError> open_regular(const std::filesystem::path& path, Links links) {
  // O_NONBLOCK: opening a FIFO without a writer, or some devices, would otherwise
  // wait forever. It changes nothing for a regular file, and is cleared below.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // O_NOFOLLOW covers only the last component; links in the folders above are still followed.
  if (links == Links::Refuse) flags |= O_NOFOLLOW;
  OpenFile file;
  file.fd = Fd(::open(path.c_str(), flags));
  if (!file.fd) return std::unexpected(common::IoError::from_errno(errno));
  // Checking the open descriptor instead of the path means the file examined is the file later
  // read, even if the path is replaced meanwhile.
  if (::fstat(file.fd.get(), &file.status) != 0) return std::unexpected(common::IoError::from_errno(errno));
  if (!S_ISREG(file.status.st_mode)) {
    return std::unexpected(common::IoError{common::IoKind::Other, 0, kNotRegularText});
  }
  const int status_flags = ::fcntl(file.fd.get(), F_GETFL);
  // Clears just the one bit and writes the other status flags back unchanged.
  if (status_flags < 0 || ::fcntl(file.fd.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(common::IoError::from_errno(errno));
  }
  return file;
}

// Digests from the descriptor's current position and does not rewind, so a partly read file gives
// the digest of the remainder.
std::expected<distribution::Blob, common::IoError> hash_fd(int fd, std::span<std::byte> buffer) {
  // Only a hint to read ahead; its outcome changes nothing.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  distribution::Hasher hasher;
  for (;;) {
    // An empty buffer would make this return 0 at once, and the result would be the digest of no
    // data.
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(common::IoError::from_errno(errno));
    }
    if (got == 0) break;
    hasher.update(buffer.first(static_cast<std::size_t>(got)));
  }
  return hasher.finish();
}

std::expected<void, common::IoError> write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(common::IoError::from_errno(errno));
    }
    // Without this check a write that keeps accepting nothing would loop forever.
    if (put == 0) return std::unexpected(common::IoError{common::IoKind::Other, 0, "aucun octet écrit"});
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return {};
}

}  // namespace launcher_lib::update::fs
