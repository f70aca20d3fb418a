// The vector steps with the processor's own intrinsics, each under its target attribute.
#include "cipher/kernels/vector_steps.hpp"

#include <immintrin.h>

namespace vandrel {
namespace {

// Sets the instruction set function by function, so the rest of this file needs no vector flags.
// It must be defined before the step sources, which are compiled inside this unnamed namespace.
#define VANDREL_STEP_TARGET(features) __attribute__((target(features)))
#include "cipher/kernels/crt_columns_avx2_step.inc"
#include "cipher/kernels/crt_columns_avx512_step.inc"
#include "cipher/kernels/crt_columns_ifma_step.inc"
#include "cipher/kernels/residue_avx2_step.inc"
#include "cipher/kernels/residue_avx512_step.inc"
#include "cipher/kernels/residue_ifma_step.inc"
#undef VANDREL_STEP_TARGET

}  // namespace

// The digit range follows from four-limb primes of 193 to 256 bits: five 52-bit digits hold 260
// bits, while 27-bit digits need 8 for 193 bits and 10 for 256.
const VectorStep IFMA_STEP{"AVX-512 IFMA", 52, 52, 5, 5, reduce_lanes_ifma};
const VectorStep AVX512_STEP{"AVX-512 F", 32, 27, 8, 10, reduce_lanes_avx512};
const VectorStep AVX2_STEP{"AVX2", 32, 27, 8, 10, reduce_lanes_avx2};
const ColumnStep IFMA_COLUMN_STEP{"AVX-512 IFMA", column_sums_ifma, 52, 2};
const ColumnStep AVX512_COLUMN_STEP{"AVX-512 F", column_sums_avx512, 29, 3};
const ColumnStep AVX2_COLUMN_STEP{"AVX2", column_sums_avx2, 29, 3};

// Both features are required, since the step uses the two together.
bool cpu_has_ifma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
}

bool cpu_has_avx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}

bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace vandrel
