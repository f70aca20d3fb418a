// Memory that runs out, as one error the whole process can still report.
//
// Throwing std::bad_alloc takes memory itself (the exception object), and so does the error line
// written after it. Where the C++ runtime could not set aside its own emergency memory at start-up
// (a tight `ulimit -v`) and nothing can be allocated, the throw ends in std::terminate: an abort,
// status 134, no word. So the process holds a small reserve from its start and lets it go at the
// first allocation that fails, just before it throws.
#pragma once

namespace vandrel {

// Sets the reserve aside and routes every failed `new` through out_of_memory(). False where even
// the reserve cannot be had: the caller then reports the ENOMEM error without allocating.
bool hold_memory_reserve();

// Lets the reserve go (once, whichever thread comes first) and throws std::bad_alloc.
[[noreturn]] void out_of_memory();

}  // namespace vandrel
