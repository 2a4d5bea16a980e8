#include "common/io_error.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

namespace common {
namespace {

IoKind kind_of(int err) {
  switch (err) {
    case EACCES:
    case EPERM: return IoKind::PermissionDenied;
    case ENOSPC: return IoKind::StorageFull;  // an exhausted quota (EDQUOT) is not a full device
    case ENOENT: return IoKind::NotFound;
    case ETXTBSY: return IoKind::ExecutableBusy;
    case EINTR: return IoKind::Interrupted;
    default: return IoKind::Other;
  }
}

// The system's text for an error number, thread-safe (GNU strerror_r may return
// a static string instead of filling the buffer).
std::string system_text(int err) {
  char buffer[256] = {};
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string("Unknown error");
}

}  // namespace

IoError IoError::from_errno(int err) {
  return IoError{kind_of(err), err, system_text(err) + " (os error " + std::to_string(err) + ")"};
}

IoError IoError::last() { return from_errno(errno); }

IoError IoError::invalid_data(std::string text) { return IoError{IoKind::InvalidData, 0, std::move(text)}; }

IoError IoError::unexpected_eof(std::string text) { return IoError{IoKind::UnexpectedEof, 0, std::move(text)}; }

}  // namespace common
