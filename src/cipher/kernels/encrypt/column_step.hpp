// The column steps of the encryption kernel: the only encryption code that runs on the vector
// units. Each step's source (a column_*_step.inc file beside this one) is compiled here with the
// processor's intrinsics under its own target attribute, and in the tests against a scalar
// emulation of the intrinsics it uses, so that every step is compared with the plain sums on any
// processor; the real instructions are compared where the processor has them. No inline or
// template code is shared with the rest of the program: nothing compiled for a vector target can
// end up called from elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/kernels/encrypt/column_shape.hpp"

namespace vandrel {

// The columns of P = sum of f_t * E_t, in digits of `digit_bits` (`factor_digits` a factor), from
// digits[t * factor_digits + d] = f_t[d] and the table, whose row t * factor_digits + d holds
// E_t's digits moved up by d (entry k of a row at row * columns + k), for whole periods of the
// digits (64 columns, or 16). Where a product fits a lane (29-bit digits), column[k] is the sum of
// the products in column k of the table; where it does not (52-bit digits), column[k] sums the low
// digit of each product in column k and the high digit of each in column k - 1.
using ColumnSums = void (*)(const std::uint64_t* digits, std::size_t terms,
                            const std::uint64_t* table, std::size_t columns, std::uint64_t* column);

struct ColumnStep {
  const char* name;
  ColumnSums sums;
  unsigned digit_bits;
  std::size_t factor_digits;
};

// The steps; each may run only where its processor check holds.
extern const ColumnStep IFMA_COLUMN_STEP;    // AVX-512 F and IFMA: 52-bit digits
extern const ColumnStep AVX512_COLUMN_STEP;  // AVX-512 F: 29-bit digits
extern const ColumnStep AVX2_COLUMN_STEP;    // AVX2: 29-bit digits

}  // namespace vandrel
