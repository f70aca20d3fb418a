// The process's standard input and output given as file names (/dev/stdin, /dev/stdout,
// /dev/fd/N, /proc/self/fd/N, /proc/PID/fd/N, or a symbolic link to one of them). Opening such a
// name again would start a new file description: a regular file at offset 0, in no append mode,
// which the commands would then truncate. They use the descriptor itself instead, where it stands.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "record/file_descriptor.hpp"

namespace vandrel {

inline constexpr int STANDARD_INPUT = 0;
inline constexpr int STANDARD_OUTPUT = 1;

// Notes that descriptor `fd` (0 to 2) was closed when the process started, and was put on
// /dev/null only to keep it taken: naming it is then the error of a closed descriptor.
void note_closed_at_start(int fd);

// Whether `path` names this process's descriptor `fd` (0 or 1), as above.
bool names_standard_stream(const std::string& path, int fd);

// Descriptor `fd` as it stands, shared (see FileDescriptor::standing); EBADF where it was closed
// at start-up.
Result<FileDescriptor> standard_stream(int fd);

}  // namespace vandrel
