// Which column step encryption takes on this processor: the fastest, by trial timing, of those
// the processor has that give the plain sums.
#pragma once

#include <optional>
#include <vector>

#include "cipher/kernels/encrypt/column_step.hpp"
#include "cipher/kernels/processor_units.hpp"

namespace vandrel {

// The steps that a processor with `units` runs, in the order that is usually fastest (IFMA,
// AVX-512 F, AVX2); none without AVX2, where the scalar kernel is the fastest.
std::vector<ColumnStep> column_steps_for(const ProcessorUnits& units);

// The step that measured fastest among this processor's steps that give the plain sums on a
// trial table of the shape a key of genkey's gives; none if none does. Measured once per process.
std::optional<ColumnStep> fastest_column_step();

}  // namespace vandrel
