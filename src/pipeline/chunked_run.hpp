// How the encrypt and decrypt loops spread their work over the processors: a chunked run.
//
// The ordered stages (reading, the noise draws, splitting records) stay on the thread that runs
// the command, which feeds the workers (but for a reading that the work can do itself, the pieces
// of a file read by position); the arithmetic of whole chunks of blocks runs on worker
// threads, one per processor but the command's, and on the command's thread too while it waits
// for the oldest chunk, but only where its feeding leaves it the time (filling a chunk for every
// worker takes less than working one), so that no worker waits for a chunk while the command's
// thread works on one. Chunks are written in their order: on the command's thread, or, for a file,
// by whichever thread finished a chunk, one at a time. A run starts on the command's thread alone
// and takes workers only once shape.serial_bytes of records have passed, so that short inputs do
// not pay for threads. Chunks are capped in blocks and in bytes, only a few are in flight per
// thread, and the workers' memory is capped as a whole, so memory stays bounded whatever the size
// of the input, of its records or the number of processors.
#pragma once

#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "base/result.hpp"
#include "pipeline/ordered_pool.hpp"
#include "pipeline/pipeline_shape.hpp"

namespace vandrel {

// What a loop gives a chunked run: its chunk and worker types, and the stages.
//   fill(chunk)         on the command's thread, in chunk order: makes the next chunk (which
//                       arrives empty or as `write` left it); false when no chunk may follow it,
//                       because the input ended or failed
//   work(chunk, worker) on any thread, with that thread's own state: the arithmetic (and where
//                       the input can be read by position, the chunk's reading: chunks are taken
//                       in their order)
//   write(chunk)        in chunk order, one chunk at a time: on the command's thread, or on
//                       whichever thread finished the chunk where write_anywhere() (for a file: a
//                       pipe or a device that blocks would hold a worker)
//   work_bytes(chunk)   the bytes of records in a chunk that has been worked on (the work it was)
//   prepare(chunk)      gives a new chunk its buffers at their cap, so that nothing is allocated
//                       for it later
//   make_worker()       a worker thread's own state (its scratch; what depends on the key alone
//                       is shared), made on the command's thread before the worker starts
//   chunk_memory(), worker_memory()  about how many bytes one chunk at its cap, and one worker's
//                       state, take
template <typename Stages>
concept ChunkStages = requires(Stages& stages, const Stages& shared, typename Stages::Chunk& chunk,
                               typename Stages::Worker& worker) {
  { stages.fill(chunk) } -> std::same_as<bool>;
  shared.work(chunk, worker);
  { stages.write(chunk) } -> std::same_as<Result<void>>;
  { shared.write_anywhere() } -> std::same_as<bool>;
  { shared.work_bytes(chunk) } -> std::same_as<std::size_t>;
  shared.prepare(chunk);
  { shared.make_worker() } -> std::same_as<std::unique_ptr<typename Stages::Worker>>;
  { shared.chunk_memory() } -> std::same_as<std::size_t>;
  { shared.worker_memory() } -> std::same_as<std::size_t>;
};

// How a chunked run ended, where it did not fail.
enum class ChunkedRun {
  Done,        // every chunk was made and written
  NotStarted,  // not even a first chunk's memory could be had: nothing was read or written, and
               // the caller goes without chunks (record by record needs less memory)
};

// How long the command's thread takes to fill a chunk, and to work on one (measured on the
// chunks it works before workers start), as running means that follow a change within a few
// chunks.
struct FeedTimes {
  using Duration = std::chrono::steady_clock::duration;
  Duration fill{};
  Duration work{};

  void add_fill(Duration taken) { fill = mean(fill, taken); }
  void add_work(Duration taken) { work = mean(work, taken); }

 private:
  static Duration mean(Duration so_far, Duration taken) {
    return so_far == Duration{} ? taken : (so_far * 7 + taken) / 8;
  }
};

// How many workers a run starts: one per processor but the command's own, as many of them as
// shape.worker_memory holds with their chunks in flight, their state and the stack each touches;
// none for one processor.
inline std::size_t workers_for(const PipelineShape& shape, std::size_t chunk_memory,
                               std::size_t worker_memory) {
  if (shape.threads < 2) return 0;
  const std::size_t each =
      worker_memory + shape.chunks_per_thread * chunk_memory + WORKER_STACK_TOUCHED;
  return std::min(shape.threads - 1, shape.worker_memory / std::max<std::size_t>(each, 1));
}

// Runs the chunks through their stages until `fill` says the last has been made and it has been
// written (Done), or until a write fails (that error is returned at once); NotStarted where not
// even a first chunk can be had.
//   - The first shape.serial_bytes of records are worked on the command's thread with `own`.
//   - Then workers are started (workers_for); each has its state and its chunks (at their cap)
//     before it starts, and one whose memory cannot be had is not started.
//   - Memory that runs out later is std::bad_alloc, thrown on the command's thread.
template <ChunkStages Stages>
Result<ChunkedRun> run_in_chunks(const PipelineShape& shape, typename Stages::Worker& own,
                                 Stages& stages) {
  using Chunk = typename Stages::Chunk;
  using Worker = typename Stages::Worker;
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
    const std::size_t wanted = workers_for(shape, stages.chunk_memory(), stages.worker_memory());
    try {
      // For every chunk to come back: the workers' and the command's thread's own.
      spare.reserve(shape.chunks_per_thread * (wanted + 1) + 1);
      for (std::size_t k = 1; k < shape.chunks_per_thread && wanted > 0; ++k) {
        spare.push_back(new_chunk());
      }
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
      typename OrderedPool<Chunk>::InOrder in_order;
      if (stages.write_anywhere()) in_order = [&](Chunk& job) { return stages.write(job); };
      pool = std::make_unique<OrderedPool<Chunk>>(
          workers.size(),
          [&](Chunk& job, std::size_t index) {
            stages.work(job, index < workers.size() ? *workers[index] : own);
          },
          std::move(in_order));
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
  // Whether the command's thread has time to work on a chunk while it waits for the oldest: only
  // where filling a chunk for every worker takes less than working one, so that the feed
  // outruns the workers even with its own chunks between.
  FeedTimes times;
  const auto has_time = [&] { return times.fill * pool->threads() < times.work; };
  // The oldest chunk in flight, written.
  const auto collect = [&]() -> Result<void> {
    typename OrderedPool<Chunk>::Collected collected = pool->collect(has_time());
    if (!stages.write_anywhere()) return write(std::move(collected.job));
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
    const auto filling = std::chrono::steady_clock::now();
    more = stages.fill(*chunk);
    times.add_fill(std::chrono::steady_clock::now() - filling);
    if (!pool && more && parallel && serial_bytes >= shape.serial_bytes) start_workers();
    if (pool) {
      pool->submit(std::move(chunk));
      continue;
    }
    const auto working = std::chrono::steady_clock::now();
    stages.work(*chunk, own);
    times.add_work(std::chrono::steady_clock::now() - working);
    serial_bytes += stages.work_bytes(*chunk);
    if (Result<void> written = write(std::move(chunk)); !written.ok()) return written.error();
  }
  return ChunkedRun::Done;
}

}  // namespace vandrel
