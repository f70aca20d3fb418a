// The vector steps compiled against the scalar emulation of their intrinsics (see
// emulated_intrinsics.hpp): the same source as the program's steps, runnable on any processor.
#pragma once

#include <vector>

#include "cipher/kernels/vector_steps.hpp"

namespace vandrel::testing {

extern const VectorStep EMULATED_IFMA_STEP;
extern const VectorStep EMULATED_AVX512_STEP;
extern const VectorStep EMULATED_AVX2_STEP;
extern const ColumnStep EMULATED_IFMA_COLUMN_STEP;
extern const ColumnStep EMULATED_AVX512_COLUMN_STEP;
extern const ColumnStep EMULATED_AVX2_COLUMN_STEP;

// Every residue step to compare: each emulated one, and each real one this processor has.
std::vector<VectorStep> residue_steps_to_compare();
// The column steps compiled against the emulation, and the real ones this processor has.
std::vector<ColumnStep> column_steps_to_compare();

}  // namespace vandrel::testing
