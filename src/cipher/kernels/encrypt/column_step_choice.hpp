// Which column steps encryption may take on this processor: those it has that give the plain
// sums (CrtColumns times them and takes the fastest).
#pragma once

#include <vector>

#include "cipher/kernels/encrypt/column_step.hpp"
#include "cipher/kernels/processor_units.hpp"

namespace vandrel {

// The steps that a processor with `units` runs, in the order that is usually fastest (IFMA,
// AVX-512 F, AVX2); none without AVX2, where the scalar kernel is the fastest.
std::vector<ColumnStep> column_steps_for(const ProcessorUnits& units);

// This processor's steps that give the plain sums on a trial table of the shape a key of genkey's
// gives, in that order: a last guard, at set-up, against a processor or a build that gets a step
// wrong. Checked once per process.
std::vector<ColumnStep> agreeing_column_steps();

}  // namespace vandrel
