// What the process does before anything else.
#pragma once

#include "base/result.hpp"

namespace vandrel {

// Reopens each closed standard descriptor (0, 1, 2) on /dev/null (or, without one, on the root
// directory as a path alone), so that no file the program opens later can land on one of them and
// receive its output; the error where that fails, which ends the run before anything is opened.
// Then ignores SIGPIPE and SIGXFSZ, so that a write to a pipe whose reader has gone, or past the
// file-size limit, fails with an error instead of killing the process. Last, switches core dumps
// off (a zero core-file limit, and the process marked not dumpable), before any key is read or
// made. GMP's memory that runs out becomes std::bad_alloc, like any other.
Result<void> prepare_process();

}  // namespace vandrel
