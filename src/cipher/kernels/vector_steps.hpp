// The vector steps of the residue kernel and of the encryption kernel's column sums: the only code
// that runs on the vector units. Each step's source (a *_step.inc file beside this one) is
// compiled twice: here, with the processor's intrinsics and its own target attribute, and in the
// tests against a scalar emulation of the intrinsics it uses, so that every step is compared with
// the reference on any processor; the real instructions are compared where the processor has them.
// No inline or template code is shared with the rest of the program: nothing compiled for a vector
// target can end up called from elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vandrel {

// From the `count` digits of |c| (input_bits each), X = sum of c_j * T_j and r = X / R mod p in
// [0, 2p) for every lane, as five 64-bit limbs. Arrays are lane-major: element [i][lane] is at
// i * 8 + lane; the table's row j, digit k is row j * prime_digits + k.
using LaneReduction = void (*)(const std::uint64_t* digits, std::size_t count,
                               std::size_t prime_digits, const std::uint64_t* table,
                               const std::uint64_t* prime, const std::uint64_t* inverse,
                               std::uint64_t* out);

struct VectorStep {
  const char* name;
  unsigned input_bits;  // the digits of |c|
  unsigned digit_bits;  // the digits of the primes and the table
  // The step is compiled for every number of prime digits in this range; a key takes the fewest
  // that hold its largest prime.
  std::size_t min_prime_digits;
  std::size_t max_prime_digits;
  LaneReduction reduce;
};

// The real steps; each may run only where its processor check holds.
extern const VectorStep IFMA_STEP;    // AVX-512 F and IFMA
extern const VectorStep AVX512_STEP;  // AVX-512 F
extern const VectorStep AVX2_STEP;    // AVX2

bool cpu_has_ifma();    // false under valgrind, which does not emulate AVX-512
bool cpu_has_avx512();  // AVX-512 F
bool cpu_has_avx2();

// The column step of CrtColumns: the columns of P = sum of f_t * E_t, in digits of
// `digit_bits` (`factor_digits` a factor), from digits[t * factor_digits + d] = f_t[d] and the
// table, whose row t * factor_digits + d holds E_t's digits moved up by d (entry k of a row at
// row * columns + k), for whole periods of the digits (64 columns, or 16). Where a product fits a
// lane (29-bit digits), column[k] is the sum of the products in column k of the table; where it
// does not (52-bit digits), column[k] sums the low digit of each product in column k and the high
// digit of each in column k - 1.
using ColumnSums = void (*)(const std::uint64_t* digits, std::size_t terms,
                            const std::uint64_t* table, std::size_t columns, std::uint64_t* column);

struct ColumnStep {
  const char* name;
  ColumnSums sums;
  unsigned digit_bits;
  std::size_t factor_digits;
};

// The real column steps; each may run only where its processor check holds.
extern const ColumnStep IFMA_COLUMN_STEP;    // AVX-512 F and IFMA: 52-bit digits
extern const ColumnStep AVX512_COLUMN_STEP;  // AVX-512 F: 29-bit digits
extern const ColumnStep AVX2_COLUMN_STEP;    // AVX2: 29-bit digits

}  // namespace vandrel
