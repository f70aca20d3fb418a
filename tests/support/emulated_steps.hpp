// The vector steps compiled against the scalar emulation of their intrinsics (see
// emulated_intrinsics.hpp): the same source as the program's steps, runnable on any processor.
#pragma once

#include <vector>

#include "cipher/kernels/decrypt/quotient_step.hpp"
#include "cipher/kernels/encrypt/column_step.hpp"

namespace vandrel::testing {

extern const QuotientStep EMULATED_IFMA_QUOTIENT_STEP;
extern const QuotientStep EMULATED_AVX512_QUOTIENT_STEP;
extern const QuotientStep EMULATED_AVX2_QUOTIENT_STEP;
extern const ColumnStep EMULATED_IFMA_COLUMN_STEP;
extern const ColumnStep EMULATED_AVX512_COLUMN_STEP;
extern const ColumnStep EMULATED_AVX2_COLUMN_STEP;

// Every quotient step to compare: each emulated one, the scalar one, and each real one this
// processor has.
std::vector<QuotientStep> quotient_steps_to_compare();
// The column steps compiled against the emulation, and the real ones this processor has.
std::vector<ColumnStep> column_steps_to_compare();

}  // namespace vandrel::testing
