// An owned file descriptor, closed when released: the one descriptor type of
// every library.
//
//   common::Fd file(::open(path, O_RDONLY | O_CLOEXEC));
//   if (!file) return IoError::last();
//   ... ::read(file.get(), ...) ...
//   if (auto closed = file.close(); !closed) return closed.error();   // a write's last error
#pragma once

#include <expected>
#include <utility>

#include "common/io_error.hpp"

namespace common {

class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives up ownership: the descriptor is the caller's.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes now and gives close's error, if any (an interrupted close still
  // closes on Linux: not an error). Nothing to do when it holds none.
  std::expected<void, IoError> close();

private:
  int fd_ = -1;
};

}  // namespace common
