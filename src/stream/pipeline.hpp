// How the encrypt and decrypt commands spread their work over the processors.
//
// The ordered stages (reading, the noise draws, splitting records) stay on the thread that runs
// the command; the arithmetic of whole chunks of blocks runs on worker threads, and on the
// command's thread while it waits for the next chunk to write. Chunks are written in their order:
// on the command's thread, or, for a file, by whichever thread finished a chunk, one at a time.
// With one worker fewer than processors, no processor is shared by two busy threads. A run starts
// on its own thread and takes workers only once 1 MiB of records has passed, so that short inputs
// do not pay for threads. Chunks are capped in blocks and in bytes, and only a few are
// in flight per thread, and the workers' memory is capped as a whole, so memory stays bounded
// whatever the size of the input, of its records or the number of processors.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "base/result.hpp"
#include "stream/ordered_pool.hpp"
#include "stream/pipeline_shape.hpp"

namespace vandrel {

// The stages of a chunked run. `fill` runs on the command's thread, in chunk order; `work` runs on
// any thread, with that thread's own state; `write` runs in chunk order, one chunk at a time, on
// the command's thread, or on whichever thread finished the chunk where `write_anywhere` is set.
template <typename Chunk, typename Worker>
struct ChunkStages {
  // Makes the next chunk (which arrives empty or as `write` left it); false when no chunk may
  // follow it, because the input ended or failed.
  std::function<bool(Chunk&)> fill;
  std::function<void(Chunk&, Worker&)> work;
  std::function<Result<void>(Chunk&)> write;
  // Whether `write` may run on any thread once workers run (still one chunk at a time and in
  // order), so that the copying into the file is not all on the command's thread. For a file: a
  // pipe or a device that blocks would hold a worker.
  bool write_anywhere = false;
  // The bytes of records in a chunk that has been worked on (the work it was).
  std::function<std::size_t(const Chunk&)> work_bytes;
  // Gives a new chunk its buffers at their cap, so that nothing is allocated for it later.
  std::function<void(Chunk&)> prepare;
  // A worker thread's own state (its scratch; what depends on the key alone is shared), made on
  // the command's thread before the worker starts.
  std::function<std::unique_ptr<Worker>()> make_worker;
  // About how many bytes one chunk at its cap, and one worker's state, take.
  std::size_t chunk_memory;
  std::size_t worker_memory;
};

// How a chunked run ended, where it did not fail.
enum class ChunkedRun {
  Done,        // every chunk was made and written
  NotStarted,  // not even a first chunk's memory could be had: nothing was read or written, and
               // the caller goes without chunks (record by record needs less memory)
};

// Runs the chunks through their stages until `fill` says the last has been made and it has been
// written (Done), or until a write fails (that error is returned at once); NotStarted where not
// even a first chunk can be had. The first shape.serial_bytes of records are worked on the
// command's thread with `own`. Then workers are started, as many as the processors and
// shape.worker_memory allow; each has its state and its chunks (at their cap) before it starts, and
// one whose memory cannot be had is not started. Memory that runs out later is std::bad_alloc,
// thrown on the command's thread.
template <typename Chunk, typename Worker>
Result<ChunkedRun> run_in_chunks(const PipelineShape& shape, Worker& own,
                                 const ChunkStages<Chunk, Worker>& stages) {
  std::vector<std::unique_ptr<Worker>> workers;
  std::unique_ptr<OrderedPool<Chunk>> pool;  // after `workers`: its threads go first
  std::vector<std::unique_ptr<Chunk>> spare;
  std::size_t in_flight_limit = 0;
  std::size_t serial_bytes = 0;
  bool parallel = shape.threads > 1;
  bool more = true;

  const auto new_chunk = [&] {
    auto chunk = std::make_unique<Chunk>();
    stages.prepare(*chunk);
    return chunk;
  };
  const auto start_workers = [&] {
    parallel = false;  // one try
    const std::size_t each =
        stages.worker_memory + shape.chunks_per_thread * stages.chunk_memory + WORKER_STACK_BYTES;
    const std::size_t wanted =
        std::min(shape.threads - 1, shape.worker_memory / std::max<std::size_t>(each, 1));
    try {
      // The command's thread works on chunks too: its own, less the one it has.
      spare.reserve(shape.chunks_per_thread * (wanted + 1) + 1);  // for every chunk to come back
      std::vector<std::unique_ptr<Chunk>> own_chunks;
      for (std::size_t k = 1; k < shape.chunks_per_thread && wanted > 0; ++k) {
        own_chunks.push_back(new_chunk());
      }
      for (auto& chunk : own_chunks) spare.push_back(std::move(chunk));
      for (std::size_t i = 0; i < wanted; ++i) {
        std::unique_ptr<Worker> worker = stages.make_worker();
        for (std::size_t k = 0; k < shape.chunks_per_thread; ++k) spare.push_back(new_chunk());
        workers.push_back(std::move(worker));
      }
    } catch (const std::bad_alloc&) {
      // No room for another worker: go on with those that have theirs.
    }
    if (workers.empty()) return;
    try {
      pool = std::make_unique<OrderedPool<Chunk>>(
          workers.size(),
          [&](Chunk& job, std::size_t index) {
            stages.work(job, index < workers.size() ? *workers[index] : own);
          },
          stages.write_anywhere ? stages.write : typename OrderedPool<Chunk>::InOrder());
    } catch (const std::bad_alloc&) {
      return;
    }
    in_flight_limit = shape.chunks_per_thread * (pool->threads() + 1);
  };
  const auto write = [&](std::unique_ptr<Chunk> chunk) {
    Result<void> written = stages.write(*chunk);
    spare.push_back(std::move(chunk));
    return written;
  };
  // The oldest chunk in flight, written.
  const auto collect = [&]() -> Result<void> {
    typename OrderedPool<Chunk>::Collected collected = pool->collect();
    if (!stages.write_anywhere) return write(std::move(collected.job));
    spare.push_back(std::move(collected.job));
    return collected.in_order;
  };

  try {
    spare.push_back(new_chunk());
  } catch (const std::bad_alloc&) {
    return ChunkedRun::NotStarted;
  }
  while (more || (pool && pool->in_flight() > 0)) {
    // Once workers run, the chunks are those they were started with: none is made on the way.
    if (!more || (pool && (pool->in_flight() >= in_flight_limit || spare.empty()))) {
      if (Result<void> written = collect(); !written.ok()) return written.error();
      continue;
    }
    std::unique_ptr<Chunk> chunk;
    if (spare.empty()) {
      chunk = new_chunk();
    } else {
      chunk = std::move(spare.back());
      spare.pop_back();
    }
    more = stages.fill(*chunk);
    if (!pool && more && parallel && serial_bytes >= shape.serial_bytes) start_workers();
    if (pool) {
      pool->submit(std::move(chunk));
      continue;
    }
    stages.work(*chunk, own);
    serial_bytes += stages.work_bytes(*chunk);
    if (Result<void> written = write(std::move(chunk)); !written.ok()) return written.error();
  }
  return ChunkedRun::Done;
}

}  // namespace vandrel
