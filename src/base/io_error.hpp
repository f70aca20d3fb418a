// The error value that every file operation returns, and its diagnostic form.
//
// An IoError has one of three shapes, and the diagnostic form shows which:
// - an operating-system error number:
//     Os { code: 2, kind: NotFound, message: "No such file or directory" }
// - a kind alone:
//     Kind(UnexpectedEof)
// - a kind with a message of its own:
//     Custom { kind: UnexpectedEof, error: "failed to fill whole buffer" }
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vandrel {

// The enumerators are the kind names shown to the user.
enum class ErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  Other,
  UnexpectedEof,
};

std::string_view kind_name(ErrorKind kind);

class IoError {
 public:
  static IoError from_os(int code);
  // The error of the last failed system call (errno).
  static IoError last_os_error();

  explicit IoError(ErrorKind kind);
  IoError(ErrorKind kind, std::string message);

  ErrorKind kind() const;
  std::optional<int> os_code() const;

  // The diagnostic form printed after "Error: ".
  std::string describe() const;

  friend bool operator==(const IoError&, const IoError&) = default;

 private:
  struct Os {
    int code;
    friend bool operator==(const Os&, const Os&) = default;
  };
  struct Simple {
    ErrorKind kind;
    friend bool operator==(const Simple&, const Simple&) = default;
  };
  struct Custom {
    ErrorKind kind;
    std::string message;
    friend bool operator==(const Custom&, const Custom&) = default;
  };

  explicit IoError(Os os) : repr_(os) {}

  std::variant<Os, Simple, Custom> repr_;
};

// What a byte source returns when its input ends before a request is filled.
IoError unexpected_end_error();

}  // namespace vandrel
