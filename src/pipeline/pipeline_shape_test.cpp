#include "pipeline/pipeline_shape.hpp"

#include <gtest/gtest.h>

#include "pipeline/chunked_run.hpp"

namespace vandrel {
namespace {

// Chunks grow with the threads and shrink again where the workers' memory would not hold their
// chunks in flight, of which there are more on few threads; the workers, with their chunks, the
// state and the stack each touches, never take more than that memory, and there are as many as
// processors less the command's own while they fit.
TEST(PipelineShapeTest, WorkersAndTheirChunksFitTheirMemoryOnAnyNumberOfProcessors) {
  const struct {
    std::size_t processors;
    std::size_t chunk_bytes;
    std::size_t chunks_per_thread;
  } cases[] = {{1, 256 << 10, 4}, {2, 256 << 10, 4},        {4, 256 << 10, 4},
               {8, 256 << 10, 2}, {15, (24 << 20) / 60, 2}, {16, 384 << 10, 2},
               {64, 96 << 10, 2}, {1024, 16 << 10, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.processors) + " processors");
    const PipelineShape shape = shape_for_processors(c.processors);
    EXPECT_EQ(shape.threads, c.processors);
    EXPECT_EQ(shape.chunk_bytes, c.chunk_bytes);
    EXPECT_EQ(shape.chunks_per_thread, c.chunks_per_thread);
    EXPECT_EQ(shape.chunk_blocks, shape.chunk_bytes / 256);
    // As decrypt counts a chunk: its records, and a start and a block for each of them.
    const std::size_t chunk_memory = shape.chunk_bytes + shape.chunk_blocks * 16;
    const std::size_t worker_memory = 4 << 10;
    const std::size_t workers = workers_for(shape, chunk_memory, worker_memory);
    const std::size_t each =
        worker_memory + shape.chunks_per_thread * chunk_memory + WORKER_STACK_TOUCHED;
    EXPECT_LE(workers * each, shape.worker_memory);
    EXPECT_EQ(workers, c.processors <= 64 ? c.processors - 1 : shape.worker_memory / each);
  }
  EXPECT_EQ(shape_for_processors(0).threads, 1U);
}

}  // namespace
}  // namespace vandrel
