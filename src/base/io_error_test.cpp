/*
 * Pins down two views of IoError: the text describe() prints for an OS error, a bare kind and a
 * kind with a message, and the kind that from_os() picks for an error number. Each test walks a
 * table in one loop, and SCOPED_TRACE names the failing row, so a new case needs only a new row.
 * The expected texts spell out error numbers and system messages literally, so they hold only
 * where the platform uses the same ones.
 */
#include "base/io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace vandrel {
namespace {

TEST(IoErrorTest, DescribesEachShape) {
  const struct {
    const char* name;
    IoError error;
    const char* expected;
  } cases[] = {
      {"os error", IoError::from_os(ENOENT),
       R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })"},
      {"os error without a kind of its own", IoError::from_os(EISDIR),
       R"(Os { code: 21, kind: Other, message: "Is a directory" })"},
      {"no space", IoError::from_os(ENOSPC),
       R"(Os { code: 28, kind: Other, message: "No space left on device" })"},
      {"kind alone", IoError(ErrorKind::UnexpectedEof), "Kind(UnexpectedEof)"},
      {"kind with message", unexpected_end_error(),
       R"(Custom { kind: UnexpectedEof, error: "failed to fill whole buffer" })"},
      {"escaped message", IoError(ErrorKind::InvalidInput, "a \"b\"\\c\nd\te\x01"),
       R"(Custom { kind: InvalidInput, error: "a \"b\"\\c\nd\te\u{1}" })"},
  };
  // In the escaped row the input holds a real newline, tab and byte 1, while the raw-string
  // expectation holds backslash sequences.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.describe(), c.expected);
  }
}

TEST(IoErrorTest, MapsErrorNumbersToKinds) {
  const struct {
    int code;
    ErrorKind kind;
  } cases[] = {
      {ENOENT, ErrorKind::NotFound},
      {EPERM, ErrorKind::PermissionDenied},
      {EACCES, ErrorKind::PermissionDenied},
      {ECONNREFUSED, ErrorKind::ConnectionRefused},
      {ECONNRESET, ErrorKind::ConnectionReset},
      {ECONNABORTED, ErrorKind::ConnectionAborted},
      {ENOTCONN, ErrorKind::NotConnected},
      {EADDRINUSE, ErrorKind::AddrInUse},
      {EADDRNOTAVAIL, ErrorKind::AddrNotAvailable},
      {EPIPE, ErrorKind::BrokenPipe},
      {EEXIST, ErrorKind::AlreadyExists},
      {EAGAIN, ErrorKind::WouldBlock},
      {EINVAL, ErrorKind::InvalidInput},
      {ETIMEDOUT, ErrorKind::TimedOut},
      {EINTR, ErrorKind::Interrupted},
      {EIO, ErrorKind::Other},
      {ENOSPC, ErrorKind::Other},
      {EISDIR, ErrorKind::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(IoError::from_os(c.code).kind(), c.kind);
    // Several numbers share a kind (EPERM and EACCES, or the three Other rows), so the number must
    // survive separately.
    EXPECT_EQ(IoError::from_os(c.code).os_code(), c.code);
  }
}

}  // namespace
}  // namespace vandrel
