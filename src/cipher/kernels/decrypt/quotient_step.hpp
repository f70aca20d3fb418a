// The quotient steps of decryption: the only decryption code that runs on the vector units. Each
// step's source (a quotient_*_step.inc file beside this one) is compiled here with the processor's
// intrinsics under its own target attribute, and in the tests against a scalar emulation of the
// intrinsics it uses, so that every step is compared with the exact residues on any processor;
// the real instructions are compared where the processor has them. No inline or template code is
// shared with the rest of the program: nothing compiled for a vector target can end up called
// from elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/kernels/decrypt/quotient_shape.hpp"

namespace vandrel {

// From the `count` digits of |c| (shape.input_bits each) and the table of V_j (row
// j * shape.pieces + k holds piece k of V_j for the eight primes, lane-major), words[lane] =
// |c| / p modulo 256 as a word of 8 whole bits and 56 bits of fraction (see quotient_shape.hpp).
using QuotientSums = void (*)(const std::uint64_t* digits, std::size_t count,
                              const std::uint64_t* table, std::uint64_t* words);

struct QuotientStep {
  const char* name;
  quotient_shape::Shape shape;
  QuotientSums sums;
};

// The steps; each vector one may run only where its processor check holds.
extern const QuotientStep IFMA_QUOTIENT_STEP;    // AVX-512 F and IFMA
extern const QuotientStep AVX512_QUOTIENT_STEP;  // AVX-512 F
extern const QuotientStep AVX2_QUOTIENT_STEP;    // AVX2
extern const QuotientStep SCALAR_QUOTIENT_STEP;  // any x86-64

}  // namespace vandrel
