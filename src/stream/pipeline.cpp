/*
 * Builds the default shape, with one thread per available processor.
 */
#include "stream/pipeline.hpp"

#include "stream/ordered_pool.hpp"

namespace vandrel {

PipelineShape default_pipeline_shape() { return PipelineShape{.threads = available_cpus()}; }

}  // namespace vandrel
