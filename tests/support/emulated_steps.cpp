/*
 * Builds a second set of vector steps from the shared step sources and lists the steps that tests
 * should compare. The sources are included inside the emulation's namespace, where the intrinsic
 * names resolve to the scalar functions. Each resulting function then replaces the code pointer in
 * a copy of the real step, and the two list functions add the real steps where the processor can
 * run them.
 */
#include "support/emulated_steps.hpp"

#include "support/emulated_intrinsics.hpp"

namespace vandrel::emulated {

// Expands to nothing, so its uses in the included sources ask the compiler for no instruction set.
// It has to be defined before the includes.
#define VANDREL_STEP_TARGET(features)
#include "cipher/kernels/crt_columns_avx2_step.inc"
#include "cipher/kernels/crt_columns_avx512_step.inc"
#include "cipher/kernels/crt_columns_ifma_step.inc"
#include "cipher/kernels/residue_avx2_step.inc"
#include "cipher/kernels/residue_avx512_step.inc"
#include "cipher/kernels/residue_ifma_step.inc"
#undef VANDREL_STEP_TARGET

}  // namespace vandrel::emulated

namespace vandrel::testing {

namespace {

// The real step's shape, with the same source compiled against the emulation as its `code`.
template <typename Step, typename Code>
Step twin(const Step& real, const char* name, Code Step::*code, Code emulated) {
  // All fields other than the name and the code pointer stay as in the real step. Code is deduced
  // from both the member and the function, so a function of another signature does not compile.
  Step step = real;
  step.name = name;
  step.*code = emulated;
  return step;
}

}  // namespace

// The copy is taken while this file's globals are initialised, so the real step must hold its
// values by then.
const VectorStep EMULATED_IFMA_STEP =
    twin(IFMA_STEP, "AVX-512 IFMA (emulated)", &VectorStep::reduce, emulated::reduce_lanes_ifma);
const VectorStep EMULATED_AVX512_STEP =
    twin(AVX512_STEP, "AVX-512 F (emulated)", &VectorStep::reduce, emulated::reduce_lanes_avx512);
const VectorStep EMULATED_AVX2_STEP =
    twin(AVX2_STEP, "AVX2 (emulated)", &VectorStep::reduce, emulated::reduce_lanes_avx2);
const ColumnStep EMULATED_IFMA_COLUMN_STEP = twin(IFMA_COLUMN_STEP, "AVX-512 IFMA (emulated)",
                                                  &ColumnStep::sums, emulated::column_sums_ifma);
const ColumnStep EMULATED_AVX512_COLUMN_STEP = twin(
    AVX512_COLUMN_STEP, "AVX-512 F (emulated)", &ColumnStep::sums, emulated::column_sums_avx512);
const ColumnStep EMULATED_AVX2_COLUMN_STEP =
    twin(AVX2_COLUMN_STEP, "AVX2 (emulated)", &ColumnStep::sums, emulated::column_sums_avx2);

std::vector<ColumnStep> column_steps_to_compare() {
  std::vector<ColumnStep> steps = {EMULATED_IFMA_COLUMN_STEP, EMULATED_AVX512_COLUMN_STEP,
                                   EMULATED_AVX2_COLUMN_STEP};
  // A real step is listed only after its processor check, because running an unsupported
  // instruction would end the test process. The emulated steps come first and are present on any
  // machine.
  if (cpu_has_ifma()) steps.push_back(IFMA_COLUMN_STEP);
  if (cpu_has_avx512()) steps.push_back(AVX512_COLUMN_STEP);
  if (cpu_has_avx2()) steps.push_back(AVX2_COLUMN_STEP);
  return steps;
}

std::vector<VectorStep> residue_steps_to_compare() {
  std::vector<VectorStep> steps = {EMULATED_IFMA_STEP, EMULATED_AVX512_STEP, EMULATED_AVX2_STEP};
  if (cpu_has_ifma()) steps.push_back(IFMA_STEP);
  if (cpu_has_avx512()) steps.push_back(AVX512_STEP);
  if (cpu_has_avx2()) steps.push_back(AVX2_STEP);
  return steps;
}

}  // namespace vandrel::testing
