// How the encrypt and decrypt commands spread their work over the processors.
//
// The ordered steps (reading, the noise draws, splitting records, writing) stay on the thread that
// runs the command; the arithmetic of whole chunks of blocks runs on worker threads, and chunks
// are written in their order. A run starts on its own thread and takes workers only once a few
// chunks have passed, so that short inputs do not pay for threads. Chunks are capped in blocks
// and in bytes, and only a few are in flight per worker, so memory stays bounded whatever the
// size of the input or of its records.
#pragma once

#include <cstddef>

namespace vandrel {

struct PipelineShape {
  // Worker threads; with 1 the commands go record by record on their own thread, as the format
  // describes them.
  std::size_t threads;
  // Chunks done on the command's own thread before workers are started.
  std::size_t serial_chunks = 2;
  // The most blocks, and about the most bytes of records, in one chunk.
  std::size_t chunk_blocks = 2048;
  std::size_t chunk_bytes = std::size_t{512} << 10;
  // Chunks in flight per worker.
  std::size_t chunks_per_thread = 2;
};

// One worker per processor that the process may run on.
PipelineShape default_pipeline_shape();

}  // namespace vandrel
