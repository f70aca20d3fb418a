/*
 * Sets the thread count; other limits keep their member initialisers.
 */
#include "stream/pipeline_shape.hpp"

#include "stream/processors.hpp"

namespace vandrel {

PipelineShape default_pipeline_shape() { return PipelineShape{.threads = available_cpus()}; }

}  // namespace vandrel
