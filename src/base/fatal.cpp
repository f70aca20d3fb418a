#include "base/fatal.hpp"

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace vandrel {
namespace {

// The build strips the source directory from __FILE__-style paths; this keeps the diagnostic
// short when a build did not.
std::string_view project_relative(std::string_view file) {
  if (const auto at = file.rfind("/src/"); at != std::string_view::npos) return file.substr(at + 1);
  return file;
}

void write_to_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The diagnostic line, without the note that follows the first one.
std::string fatal_diagnostic(std::string_view message, SourceLocation where) {
  std::string line = "thread 'main' failed at '";
  line += message;
  line += "', ";
  line += project_relative(where.file);
  line += ':' + std::to_string(where.line) + ':' + std::to_string(where.column) + '\n';
  return line;
}

}  // namespace

void fatal(std::string_view message, SourceLocation where) {
  static bool noted = false;
  std::string text = fatal_diagnostic(message, where);
  if (!noted) {
    noted = true;
    text += "note: run under `gdb -ex 'catch throw'` to obtain a backtrace\n";
  }
  write_to_stderr(text);
  throw FatalError(std::string(message));
}

}  // namespace vandrel
