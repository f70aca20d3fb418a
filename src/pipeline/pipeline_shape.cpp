#include "pipeline/pipeline_shape.hpp"

#include <algorithm>

#include "pipeline/processors.hpp"

namespace vandrel {

PipelineShape shape_for_processors(std::size_t processors) {
  constexpr std::size_t SMALL_CHUNK_BYTES = std::size_t{256} << 10;
  constexpr std::size_t MORE_PER_THREAD = std::size_t{32} << 10;
  constexpr std::size_t LARGEST_CHUNK_BYTES = std::size_t{512} << 10;
  constexpr std::size_t LEAST_CHUNK_BYTES = std::size_t{16} << 10;
  // A chunk's other buffers (hidden values, block starts) take about as much again as its records.
  constexpr std::size_t BUFFERS_PER_RECORD_BYTE = 2;
  constexpr std::size_t IN_FLIGHT_BYTES = std::size_t{4} << 20;
  constexpr std::size_t MOST_CHUNKS_PER_THREAD = 4;
  PipelineShape shape{.threads = std::max<std::size_t>(processors, 1)};
  const std::size_t grown =
      std::clamp(MORE_PER_THREAD * shape.threads, SMALL_CHUNK_BYTES, LARGEST_CHUNK_BYTES);
  shape.chunks_per_thread =
      std::clamp((IN_FLIGHT_BYTES + shape.threads * grown - 1) / (shape.threads * grown),
                 shape.chunks_per_thread, MOST_CHUNKS_PER_THREAD);
  const std::size_t fitting =
      shape.worker_memory / (shape.threads * shape.chunks_per_thread * BUFFERS_PER_RECORD_BYTE);
  shape.chunk_bytes = std::max(LEAST_CHUNK_BYTES, std::min(grown, fitting));
  // About as many blocks as a key of genkey's records (about 216 bytes) fill: 1,024 in 256 KiB.
  constexpr std::size_t BYTES_PER_BLOCK = 256;
  shape.chunk_blocks = std::max<std::size_t>(shape.chunk_bytes / BYTES_PER_BLOCK, 1);
  return shape;
}

PipelineShape default_pipeline_shape() { return shape_for_processors(available_cpus()); }

}  // namespace vandrel
