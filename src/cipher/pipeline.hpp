// How the encrypt and decrypt commands spread their work over the processors.
//
// The ordered steps (reading, the noise draws, splitting records, writing) stay on the thread that
// runs the command; the arithmetic of whole chunks of blocks runs on worker threads, and on the
// command's thread while it waits for the next chunk to write; chunks are written in their order.
// With one worker fewer than processors, no processor is shared by two busy threads. A run starts
// on its own thread and takes workers only once a few chunks have passed, so that short inputs do
// not pay for threads. Chunks are capped in blocks and in bytes, and only a few are in flight per
// thread, so memory stays bounded whatever the size of the input or of its records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "base/ordered_pool.hpp"
#include "base/result.hpp"

namespace vandrel {

struct PipelineShape {
  // Threads that work on chunks, the command's own among them (so threads - 1 workers); with 1
  // the commands go record by record on their own thread, the plain loop that the chunked one is
  // tested against.
  std::size_t threads;
  // Chunks done on the command's own thread before workers are started.
  std::size_t serial_chunks = 2;
  // The most blocks, and about the most bytes of records, in one chunk.
  std::size_t chunk_blocks = 2048;
  std::size_t chunk_bytes = std::size_t{512} << 10;
  // Chunks in flight per thread.
  std::size_t chunks_per_thread = 2;
};

// One thread per processor that the process may run on.
PipelineShape default_pipeline_shape();

// The steps of a chunked run. `fill` and `write` run on the command's thread, in chunk order;
// `work` runs on any thread, with that thread's own state.
template <typename Chunk, typename Worker>
struct ChunkSteps {
  // Makes the next chunk (which arrives empty or as `write` left it); false when no chunk may
  // follow it, because the input ended or failed.
  std::function<bool(Chunk&)> fill;
  std::function<void(Chunk&, Worker&)> work;
  std::function<Result<void>(Chunk&)> write;
  // A worker thread's own state, made on the command's thread before the worker starts.
  std::function<std::unique_ptr<Worker>()> make_worker;
};

// Runs the chunks through their steps until `fill` says the last has been made and it has been
// written, or until a write fails (that error is returned at once). The first
// shape.serial_chunks chunks are worked on the command's thread with `own`.
template <typename Chunk, typename Worker>
Result<void> run_in_chunks(const PipelineShape& shape, Worker& own,
                           const ChunkSteps<Chunk, Worker>& steps) {
  std::vector<std::unique_ptr<Worker>> workers;
  std::unique_ptr<OrderedPool<Chunk>> pool;  // after `workers`: its threads go first
  std::vector<std::unique_ptr<Chunk>> spare;
  std::size_t made = 0;
  bool more = true;
  const auto write = [&](std::unique_ptr<Chunk> chunk) {
    Result<void> written = steps.write(*chunk);
    spare.push_back(std::move(chunk));
    return written;
  };
  while (more || (pool && pool->in_flight() > 0)) {
    const std::size_t limit = pool ? shape.chunks_per_thread * (pool->threads() + 1) : 0;
    if (!more || (pool && pool->in_flight() >= limit)) {
      if (Result<void> written = write(pool->collect()); !written.ok()) return written;
      continue;
    }
    std::unique_ptr<Chunk> chunk;
    if (spare.empty()) {
      chunk = std::make_unique<Chunk>();
    } else {
      chunk = std::move(spare.back());
      spare.pop_back();
    }
    more = steps.fill(*chunk);
    if (!pool && more && ++made > shape.serial_chunks && shape.threads > 1) {
      // The command's thread works too, while it waits for a chunk to write.
      for (std::size_t i = 1; i < shape.threads; ++i) workers.push_back(steps.make_worker());
      pool = std::make_unique<OrderedPool<Chunk>>(
          shape.threads - 1, [&](Chunk& job, std::size_t index) {
            steps.work(job, index < workers.size() ? *workers[index] : own);
          });
    }
    if (pool) {
      pool->submit(std::move(chunk));
      continue;
    }
    steps.work(*chunk, own);
    if (Result<void> written = write(std::move(chunk)); !written.ok()) return written;
  }
  return {};
}

}  // namespace vandrel
