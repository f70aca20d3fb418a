// The quotient steps with the processor's own intrinsics, each under its target attribute.
#include <immintrin.h>

#include "base/int128.hpp"
#include "cipher/kernels/decrypt/quotient_step.hpp"
#include "cipher/kernels/limbs.hpp"

namespace vandrel {
namespace {

// Defined ahead of the four step sources, which land in this unnamed namespace, so their functions
// are reached from elsewhere only through the sums pointers below.
#define VANDREL_STEP_TARGET(features) __attribute__((target(features)))
#include "cipher/kernels/decrypt/quotient_avx2_step.inc"
#include "cipher/kernels/decrypt/quotient_avx512_step.inc"
#include "cipher/kernels/decrypt/quotient_ifma_step.inc"
#include "cipher/kernels/decrypt/quotient_scalar_step.inc"
#undef VANDREL_STEP_TARGET

}  // namespace

const QuotientStep IFMA_QUOTIENT_STEP{
    .name = "AVX-512 IFMA", .shape = quotient_shape::IFMA, .sums = quotient_sums_ifma};
// Shares its shape with AVX2, so one bound covers both: at most 128 digits of 32 bits leave a word
// less than 128 * 2^12 + 1 units short.
const QuotientStep AVX512_QUOTIENT_STEP{
    .name = "AVX-512 F", .shape = quotient_shape::AVX, .sums = quotient_sums_avx512};
const QuotientStep AVX2_QUOTIENT_STEP{
    .name = "AVX2", .shape = quotient_shape::AVX, .sums = quotient_sums_avx2};
const QuotientStep SCALAR_QUOTIENT_STEP{
    .name = "scalar", .shape = quotient_shape::SCALAR, .sums = quotient_sums_scalar};

}  // namespace vandrel
