/*
 * Checks that IoError sorts system error numbers into kinds, keeps the number and builds the
 * message from it, and that errors about content carry their own text instead.
 */
#include "common/io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using common::IoError;
using common::IoKind;

// EISDIR and EIO stand for numbers without a kind of their own; they become Other, yet os_error
// still tells them apart.
TEST(IoError, KindFollowsTheErrorNumber) {
  const struct {
    int err;
    IoKind kind;
  } cases[] = {
      {EACCES, IoKind::PermissionDenied},
      {EPERM, IoKind::PermissionDenied},
      {ENOSPC, IoKind::StorageFull},
      {EDQUOT, IoKind::Other},
      {ENOENT, IoKind::NotFound},
      {ETXTBSY, IoKind::ExecutableBusy},
      {EINTR, IoKind::Interrupted},
      {EISDIR, IoKind::Other},
      {EIO, IoKind::Other},
  };
  for (const auto& c : cases) {
    const IoError e = IoError::from_errno(c.err);
    EXPECT_EQ(e.kind, c.kind) << c.err;
    EXPECT_EQ(e.os_error, c.err);
  }
}

// The expected texts are the English ones of the default C locale, with Linux error numbers.
TEST(IoError, TextIsTheSystemTextWithTheNumber) {
  EXPECT_EQ(IoError::from_errno(ENOENT).text(), "No such file or directory (os error 2)");
  EXPECT_EQ(IoError::from_errno(EACCES).text(), "Permission denied (os error 13)");
}

// No system call failed here, so os_error is 0 and no number is appended.
TEST(IoError, ContentErrorsKeepTheirText) {
  const IoError bad = IoError::invalid_data("path contains invalid UTF-8 characters");
  EXPECT_EQ(bad.kind, IoKind::InvalidData);
  EXPECT_EQ(bad.os_error, 0);
  EXPECT_EQ(bad.text(), "path contains invalid UTF-8 characters");

  const IoError short_read = IoError::unexpected_eof("failed to fill whole buffer");
  EXPECT_EQ(short_read.kind, IoKind::UnexpectedEof);
  EXPECT_EQ(short_read.text(), "failed to fill whole buffer");
}

}  // namespace
