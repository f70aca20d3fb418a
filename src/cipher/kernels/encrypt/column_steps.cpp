// The column steps with the processor's own intrinsics, each under its target attribute.
#include <immintrin.h>

#include "cipher/kernels/encrypt/column_step.hpp"

namespace vandrel {
namespace {

// The step sources expand inside this unnamed namespace, so their functions stay local and are
// called from elsewhere only through the sums pointers below.
#define VANDREL_STEP_TARGET(features) __attribute__((target(features)))
#include "cipher/kernels/encrypt/column_avx2_step.inc"
#include "cipher/kernels/encrypt/column_avx512_step.inc"
#include "cipher/kernels/encrypt/column_ifma_step.inc"
#undef VANDREL_STEP_TARGET

}  // namespace

using column_shape::LargeDigits;
using column_shape::SmallDigits;

// CrtColumns picks its carrying by digit_bits, so it must match the digits sums works in. A factor
// below 2^87 takes two: 52 bits, then at most 35.
const ColumnStep IFMA_COLUMN_STEP{.name = "AVX-512 IFMA",
                                  .sums = column_sums_ifma,
                                  .digit_bits = LargeDigits::BITS,
                                  .factor_digits = LargeDigits::FACTOR_DIGITS};
// Three 29-bit digits hold exactly a factor's 87 bits; the AVX2 step reads the same table layout.
const ColumnStep AVX512_COLUMN_STEP{.name = "AVX-512 F",
                                    .sums = column_sums_avx512,
                                    .digit_bits = SmallDigits::BITS,
                                    .factor_digits = SmallDigits::FACTOR_DIGITS};
const ColumnStep AVX2_COLUMN_STEP{.name = "AVX2",
                                  .sums = column_sums_avx2,
                                  .digit_bits = SmallDigits::BITS,
                                  .factor_digits = SmallDigits::FACTOR_DIGITS};

}  // namespace vandrel
