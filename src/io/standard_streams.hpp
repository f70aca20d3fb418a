// Descriptors the process was given, named as files (/dev/stdin, /dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N, /proc/PID/fd/N, or a symbolic link to one of them). Opening such a
// name again would start a new file description: a regular file at offset 0, in no append mode,
// which the commands would then truncate (`genkey /dev/stdout >> keys` would keep only the last
// key). The commands use the descriptor itself instead, where it stands.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "io/file_descriptor.hpp"

namespace vandrel {

inline constexpr int STANDARD_INPUT = 0;
inline constexpr int STANDARD_OUTPUT = 1;

// Notes that descriptor `fd` (0 to 2) was closed when the process started, and was put on
// /dev/null only to keep it taken: naming it is then the error of a closed descriptor.
void note_closed_at_start(int fd);

// The descriptor of this process that `path` names, as above, whether or not it is open.
std::optional<int> named_descriptor(const std::string& path);

// The descriptor `path` names where that descriptor is open now: called before the command opens
// any file of its own, it finds exactly the descriptors the process was given.
std::optional<int> named_open_descriptor(const std::string& path);

// Descriptor `fd` as it stands, shared (see FileDescriptor::standing); EBADF where it was closed
// at start-up.
Result<FileDescriptor> inherited_descriptor(int fd);

}  // namespace vandrel
