/*
 * Makes error values and turns them into the text shown to the user. An operating-system error
 * stores only its number, and its kind and message are worked out from that number whenever they
 * are asked for. Errors made from a kind carry it themselves, with or without a message. kind()
 * and describe() both test the shapes in turn and use the same number-to-kind table, so the two
 * agree on an error's kind.
 */
#include "base/io_error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vandrel {

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::PermissionDenied: return "PermissionDenied";
    case ErrorKind::ConnectionRefused: return "ConnectionRefused";
    case ErrorKind::ConnectionReset: return "ConnectionReset";
    case ErrorKind::ConnectionAborted: return "ConnectionAborted";
    case ErrorKind::NotConnected: return "NotConnected";
    case ErrorKind::AddrInUse: return "AddrInUse";
    case ErrorKind::AddrNotAvailable: return "AddrNotAvailable";
    case ErrorKind::BrokenPipe: return "BrokenPipe";
    case ErrorKind::AlreadyExists: return "AlreadyExists";
    case ErrorKind::WouldBlock: return "WouldBlock";
    case ErrorKind::InvalidInput: return "InvalidInput";
    case ErrorKind::InvalidData: return "InvalidData";
    case ErrorKind::TimedOut: return "TimedOut";
    case ErrorKind::WriteZero: return "WriteZero";
    case ErrorKind::Interrupted: return "Interrupted";
    case ErrorKind::Other: return "Other";
    case ErrorKind::UnexpectedEof: return "UnexpectedEof";
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, so a
  // compiler's switch warning can point out a new enumerator that lacks a name.
  return "Other";
}

namespace {

// The kind an operating-system error number belongs to; Other for every number without one.
ErrorKind kind_of_os_error(int code) {
  switch (code) {
    case ENOENT: return ErrorKind::NotFound;
    // Both numbers give one kind, so only os_code() or the diagnostic text tells them apart.
    case EPERM:
    case EACCES: return ErrorKind::PermissionDenied;
    case ECONNREFUSED: return ErrorKind::ConnectionRefused;
    case ECONNRESET: return ErrorKind::ConnectionReset;
    case ECONNABORTED: return ErrorKind::ConnectionAborted;
    case ENOTCONN: return ErrorKind::NotConnected;
    case EADDRINUSE: return ErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return ErrorKind::AddrNotAvailable;
    case EPIPE: return ErrorKind::BrokenPipe;
    case EEXIST: return ErrorKind::AlreadyExists;
    case EAGAIN: return ErrorKind::WouldBlock;
    case EINVAL: return ErrorKind::InvalidInput;
    case ETIMEDOUT: return ErrorKind::TimedOut;
    case EINTR: return ErrorKind::Interrupted;
    default: return ErrorKind::Other;
  }
}

// Text in double quotes with backslash escapes for quotes, backslashes and control characters.
std::string quote_for_diagnostic(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      case '\0': quoted += "\\0"; break;
      default:
        if (const auto byte = static_cast<unsigned char>(c); byte < 0x20 || byte == 0x7f) {
          char escape[16];
          std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(byte));
          quoted += escape;
        } else {
          quoted += c;
        }
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace

IoError IoError::from_os(int code) { return IoError(Os{code}); }

// Call this straight after the failed call, since any library call in between may change errno.
IoError IoError::last_os_error() { return from_os(errno); }

IoError::IoError(ErrorKind kind) : repr_(Simple{kind}) {}

IoError::IoError(ErrorKind kind, std::string message) : repr_(Custom{kind, std::move(message)}) {}

ErrorKind IoError::kind() const {
  if (const auto* os = std::get_if<Os>(&repr_)) return kind_of_os_error(os->code);
  if (const auto* simple = std::get_if<Simple>(&repr_)) return simple->kind;
  return std::get<Custom>(repr_).kind;
}

// Empty for an error made from a kind, even a kind that some error number maps to.
std::optional<int> IoError::os_code() const {
  if (const auto* os = std::get_if<Os>(&repr_)) return os->code;
  return std::nullopt;
}

std::string IoError::describe() const {
  if (const auto* os = std::get_if<Os>(&repr_)) {
    // strerror may reuse its buffer on a later call, so its text is copied into a string here.
    return "Os { code: " + std::to_string(os->code) +
           ", kind: " + std::string(kind_name(kind_of_os_error(os->code))) +
           ", message: " + quote_for_diagnostic(std::strerror(os->code)) + " }";
  }
  if (const auto* simple = std::get_if<Simple>(&repr_)) {
    return "Kind(" + std::string(kind_name(simple->kind)) + ")";
  }
  const auto& custom = std::get<Custom>(repr_);
  return "Custom { kind: " + std::string(kind_name(custom.kind)) +
         ", error: " + quote_for_diagnostic(custom.message) + " }";
}

// Equality compares shape and message too, so an IoError made from UnexpectedEof alone does not
// equal this one.
IoError unexpected_end_error() {
  return IoError(ErrorKind::UnexpectedEof, "failed to fill whole buffer");
}

}  // namespace vandrel
