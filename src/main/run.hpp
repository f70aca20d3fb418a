// One run of the program, from the process arguments to the exit status.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/io_error.hpp"

namespace vandrel {

inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_IO_ERROR = 1;

// The line of the ENOMEM error, as report_io_error writes it, spelled out: with no memory left,
// not even that line could be made.
inline constexpr std::string_view OUT_OF_MEMORY_LINE =
    "Error: Os { code: 12, kind: Other, message: \"Cannot allocate memory\" }\n";

// Writes "Error: ..." and the error on standard error (best effort); returns EXIT_IO_ERROR.
int report_io_error(const IoError& error);

// The same for the ENOMEM error, without allocating.
int report_out_of_memory();

// Parses `arguments` (argument 0 included), prints help, version or a usage error, or runs the
// subcommand and reports its I/O error as "Error: ..." on standard error; memory that cannot be
// had is reported as the ENOMEM error. Returns the exit status.
// The fatal path leaves by FatalError, which the caller turns into status 101.
int run(std::span<const std::string> arguments);

}  // namespace vandrel
