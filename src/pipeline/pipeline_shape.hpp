// The shape of a chunked run: how many threads, when workers start, how large a chunk is, and how
// much memory the workers may take (see pipeline.hpp for how a run uses it). Apart from the
// pipeline itself, so that what only passes a shape along does not reach the pool's template.
#pragma once

#include <cstddef>

namespace vandrel {

struct PipelineShape {
  // Threads that work on chunks, the command's own among them (so threads - 1 workers); with 1
  // the commands go record by record on their own thread, the plain loop that the chunked one is
  // tested against.
  std::size_t threads;
  // Bytes of records done on the command's own thread before workers are started (some 4,800
  // blocks with a key of genkey): short inputs do not pay for threads, and with a large key, whose
  // blocks cost more, workers start as much sooner.
  std::size_t serial_bytes = std::size_t{1} << 20;
  // The most blocks, and about the most bytes of records, in one chunk: small enough that the
  // chunks in flight stay in the processors' caches, large enough that handing one over costs
  // little (see shape_for_processors for how the size follows the processors).
  std::size_t chunk_blocks = 4096;
  std::size_t chunk_bytes = std::size_t{128} << 10;
  // Chunks in flight per thread (see shape_for_processors).
  std::size_t chunks_per_thread = 2;
  // The most memory that workers may take: their chunks in flight, their scratch and the stack
  // each touches. Fewer workers are started where more would not fit, so the peak memory of a run
  // does not grow with the number of processors past what this holds.
  std::size_t worker_memory = std::size_t{24} << 20;
};

// The shape for `processors`. The more threads, the more often the command's thread hands a
// chunk over, so chunks grow with them: 256 KiB of records up to 8 threads, 32 KiB more per
// thread up to 512 KiB (on 15 processors, 512 KiB against 128 KiB: decrypt 0.17 s against 0.23
// s, encrypt 0.40 s against 0.47 s for 32 MiB, from the fewer wake-ups of workers). Past what the
// workers' memory holds at their chunks in flight each (410 KiB on 15), they shrink again (to 16
// KiB at the least), so that 64 workers still fit. On few threads more chunks are in flight,
// up to 4 each, so that they hold some 4 MiB of records in all: the workers then go on while the
// chunks they finished wait for the one writer of a file, whose writes and reservations of room
// (on tmpfs a quarter of a millisecond for each MiB) come in bursts. On 2 and 4 processors, 4
// chunks of 256 KiB each against 2 of 128 KiB: encrypt 0.56 s against 0.61 s and 0.33 s against
// 0.43 s for 32 MiB; decrypt alike.
PipelineShape shape_for_processors(std::size_t processors);

// The shape for the processors that the process may run on (available_cpus).
PipelineShape default_pipeline_shape();

}  // namespace vandrel
