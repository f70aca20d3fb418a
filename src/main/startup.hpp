// What the process does before anything else.
#pragma once

namespace vandrel {

// Reopens each closed standard descriptor (0, 1, 2) on /dev/null, so that no file the program
// opens later can land on one of them and receive its output; aborts if that fails. Then ignores
// SIGPIPE, so that a write to a pipe whose reader has gone fails with BrokenPipe instead of
// killing the process.
void prepare_process();

}  // namespace vandrel
