/*
 * Builds a second copy of the vector kernels from their own source, with emulated intrinsics in
 * place of the processor's, and pairs each copy with the real step it mirrors. The step sources
 * are included inside the emulated namespace, so their functions do not collide with the real ones
 * of the same name. The two list functions then put emulated and real steps side by side, for
 * tests that expect equal sums from them.
 */
#include "support/emulated_steps.hpp"

#include "base/int128.hpp"
#include "cipher/kernels/limbs.hpp"
#include "cipher/kernels/processor_units.hpp"
#include "support/emulated_intrinsics.hpp"

namespace vandrel::emulated {

// Expands to nothing, so whatever processor features a step source names here ask nothing of the
// compiler. It must be defined before the includes, and is undefined after them so that it does
// not leak further.
#define VANDREL_STEP_TARGET(features)
#include "cipher/kernels/decrypt/quotient_avx2_step.inc"
#include "cipher/kernels/decrypt/quotient_avx512_step.inc"
#include "cipher/kernels/decrypt/quotient_ifma_step.inc"
#include "cipher/kernels/encrypt/column_avx2_step.inc"
#include "cipher/kernels/encrypt/column_avx512_step.inc"
#include "cipher/kernels/encrypt/column_ifma_step.inc"
#undef VANDREL_STEP_TARGET

}  // namespace vandrel::emulated

namespace vandrel::testing {

namespace {

// The real step's shape, with the same source compiled against the emulation as its `code`.
template <typename Step, typename Code>
Step twin(const Step& real, const char* name, Code Step::*code, Code emulated) {
  // Copying first keeps the real step's other fields, so the twin differs in name and code alone.
  Step step = real;
  step.name = name;
  step.*code = emulated;
  return step;
}

}  // namespace

const QuotientStep EMULATED_IFMA_QUOTIENT_STEP =
    twin(IFMA_QUOTIENT_STEP, "AVX-512 IFMA (emulated)", &QuotientStep::sums,
         emulated::quotient_sums_ifma);
const QuotientStep EMULATED_AVX512_QUOTIENT_STEP =
    twin(AVX512_QUOTIENT_STEP, "AVX-512 F (emulated)", &QuotientStep::sums,
         emulated::quotient_sums_avx512);
const QuotientStep EMULATED_AVX2_QUOTIENT_STEP =
    twin(AVX2_QUOTIENT_STEP, "AVX2 (emulated)", &QuotientStep::sums, emulated::quotient_sums_avx2);
const ColumnStep EMULATED_IFMA_COLUMN_STEP = twin(IFMA_COLUMN_STEP, "AVX-512 IFMA (emulated)",
                                                  &ColumnStep::sums, emulated::column_sums_ifma);
const ColumnStep EMULATED_AVX512_COLUMN_STEP = twin(
    AVX512_COLUMN_STEP, "AVX-512 F (emulated)", &ColumnStep::sums, emulated::column_sums_avx512);
const ColumnStep EMULATED_AVX2_COLUMN_STEP =
    twin(AVX2_COLUMN_STEP, "AVX2 (emulated)", &ColumnStep::sums, emulated::column_sums_avx2);

std::vector<ColumnStep> column_steps_to_compare() {
  std::vector<ColumnStep> steps = {EMULATED_IFMA_COLUMN_STEP, EMULATED_AVX512_COLUMN_STEP,
                                   EMULATED_AVX2_COLUMN_STEP};
  // A real step is listed only after its processor check, since running it elsewhere would stop
  // the test with an illegal instruction. With AVX2 but neither AVX-512 check passing, this list
  // has four steps: three emulated and one real.
  if (cpu_has_ifma()) steps.push_back(IFMA_COLUMN_STEP);
  if (cpu_has_avx512()) steps.push_back(AVX512_COLUMN_STEP);
  if (cpu_has_avx2()) steps.push_back(AVX2_COLUMN_STEP);
  return steps;
}

std::vector<QuotientStep> quotient_steps_to_compare() {
  std::vector<QuotientStep> steps = {EMULATED_IFMA_QUOTIENT_STEP, EMULATED_AVX512_QUOTIENT_STEP,
                                     EMULATED_AVX2_QUOTIENT_STEP, SCALAR_QUOTIENT_STEP};
  if (cpu_has_ifma()) steps.push_back(IFMA_QUOTIENT_STEP);
  if (cpu_has_avx512()) steps.push_back(AVX512_QUOTIENT_STEP);
  if (cpu_has_avx2()) steps.push_back(AVX2_QUOTIENT_STEP);
  return steps;
}

}  // namespace vandrel::testing
