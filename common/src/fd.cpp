/*
 * Assignment and destruction drop any error from closing the held descriptor; close() reports it.
 */
#include "common/fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace common {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, IoError> Fd::close() {
  // Emptied first, so after a failed close the destructor cannot close that number again.
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(IoError::from_errno(errno));
  return {};
}

}  // namespace common
