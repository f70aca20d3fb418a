#include "pipeline/pipeline_shape.hpp"

#include <algorithm>

#include "pipeline/processors.hpp"

namespace vandrel {

PipelineShape shape_for_processors(std::size_t processors) {
  constexpr std::size_t FULL_SIZE_UP_TO = 16;
  constexpr std::size_t LEAST_CHUNK_BYTES = std::size_t{16} << 10;
  PipelineShape shape{.threads = std::max<std::size_t>(processors, 1)};
  if (shape.threads > FULL_SIZE_UP_TO) {
    shape.chunk_bytes =
        std::max(LEAST_CHUNK_BYTES, shape.chunk_bytes * FULL_SIZE_UP_TO / shape.threads);
  }
  return shape;
}

PipelineShape default_pipeline_shape() { return shape_for_processors(available_cpus()); }

}  // namespace vandrel
