#pragma once

#include <string>

namespace common {

// What went wrong with a file-system operation, in the terms callers decide on.
enum class IoKind {
  NotFound,
  PermissionDenied,
  StorageFull,
  ExecutableBusy,
  InvalidData,
  UnexpectedEof,
  Interrupted,
  Other,
};

// A file-system error as a value: its kind, the system's error number (0 when the
// error did not come from the system) and its display text.
struct IoError {
  IoKind kind = IoKind::Other;
  int os_error = 0;
  std::string message;

  // The error of a failed system call: the system's own text followed by
  // " (os error N)".
  static IoError from_errno(int err);
  // The same for the call that just failed (errno as it is now).
  static IoError last();
  // Content that is not what it must be; the text is given as is.
  static IoError invalid_data(std::string text);
  // Content that ends too early; the text is given as is.
  static IoError unexpected_eof(std::string text);

  const std::string& text() const { return message; }
};

}  // namespace common
