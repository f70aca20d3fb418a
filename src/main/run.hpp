// One run of the program, from the process arguments to the exit status.
#pragma once

#include <span>
#include <string>

namespace vandrel {

inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_IO_ERROR = 1;

// Parses `arguments` (argument 0 included), prints help, version or a usage error, or runs the
// subcommand and reports its I/O error as "Error: ..." on standard error; memory that cannot be
// had is reported as the ENOMEM error. Returns the exit status.
// The fatal path leaves by FatalError, which the caller turns into status 101.
int run(std::span<const std::string> arguments);

}  // namespace vandrel
