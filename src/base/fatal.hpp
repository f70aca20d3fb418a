// The fatal path: the one way the program stops on a condition it treats as impossible or as
// malformed key content. fatal() prints the diagnostic on standard error and throws FatalError,
// which only main (and test or fuzz harnesses) catch, so that every live object is released on the
// way out (a buffered writer still writes out what it holds) before the process ends with status
// 101. Besides it, only memory that runs out travels as an exception (std::bad_alloc, which the
// thread pool carries back and run() reports as an I/O error); nothing else uses exceptions.
#pragma once

#include <string>
#include <string_view>
#if !defined(__clang__)
#include <source_location>
#endif

namespace vandrel {

inline constexpr int FATAL_EXIT_STATUS = 101;

// The caller's file, line and column. std::source_location does not work in clang 14 with this
// standard library, and g++ 12 lacks the __builtin_COLUMN that clang offers instead.
struct SourceLocation {
  const char* file;
  unsigned line;
  unsigned column;

#if defined(__clang__)
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE(),
                                          unsigned column = __builtin_COLUMN()) {
    return SourceLocation{file, line, column};
  }
#else
  static constexpr SourceLocation current(
      std::source_location where = std::source_location::current()) {
    return SourceLocation{where.file_name(), where.line(), where.column()};
  }
#endif
};

// Deliberately not a std::exception, so that no generic handler swallows it.
class FatalError {
 public:
  explicit FatalError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

[[noreturn]] void fatal(std::string_view message, SourceLocation where = SourceLocation::current());

inline void expect(bool condition, std::string_view message,
                   SourceLocation where = SourceLocation::current()) {
  if (!condition) fatal(message, where);
}

}  // namespace vandrel
