// GMP's memory, taken from the C library in whole cache lines (cache_line.hpp), and memory which
// cannot be had is std::bad_alloc, which the commands turn into their ENOMEM error, instead of
// GMP's abort.
#pragma once

namespace vandrel {

// For the rest of the process. GMP's frames carry unwind tables on x86-64, so the exception
// passes through them; the run then ends, so no GMP value that a failed call left behind is used
// again, only released.
void throw_when_gmp_runs_out_of_memory();

}  // namespace vandrel
