// The arithmetic of decryption's quotient steps, in numbers: the width of the digits each step
// cuts |c| into, the bits of fraction its table keeps, the pieces it cuts the table's entries
// into, and how many rows its columns take before their carries must go up. The steps, the tables
// they read and the checks of their error bound all take them from here.
//
// What a step computes. For an odd prime p, the centred residue of |c| is |c| - Q * p with
// Q = round(|c| / p) (no tie: 2|c| is even, p times an odd number is not), and its low byte needs
// only Q mod 256. With |c| = sum of c_j * 2^(bj) in digits of b bits, each table entry is
//   V_j = floor(2^(bj + F) / p) mod 2^(F + 8),
// the whole part of 2^(bj) / p modulo 256 above F bits of its fraction, and W = sum of c_j * V_j
// modulo 2^(F + 8) is |c| / p modulo 256 in F bits of fraction. Each term falls short of
// c_j * 2^(bj + F) / p by less than c_j < 2^b units of 2^-F, so W falls short of |c| / p by less
// than digits * 2^(b - F). Each step gives W as a word of 8 whole bits above WORD_FRACTION_BITS
// bits of fraction (a further floor, less than one unit of the word short), and the caller rounds
// it, unless the fraction lies within DOUBT of one half: there the exact residue decides.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/kernels/limbs.hpp"

namespace vandrel::quotient_shape {

inline constexpr std::size_t LANES = 8;       // one prime a lane
inline constexpr std::size_t MAX_LIMBS = 64;  // the longest |c| the tables serve
inline constexpr unsigned WORD_FRACTION_BITS = 56;
inline constexpr unsigned WHOLE_BITS = 8;
// Half the width, in units of the word, of the band about one half in which a word is not
// rounded: 2^-32, far wider than any step's error and far from any ciphertext that encrypt writes
// (its centred residues lie below 2^80, so for genkey's 211-bit primes |c| / p is within 2^-130
// of a whole number).
inline constexpr std::uint64_t DOUBT = std::uint64_t{1} << 24;

struct Shape {
  unsigned input_bits;     // b: the digits of |c|
  unsigned fraction_bits;  // F
  unsigned piece_bits;     // the digits of a table entry
  std::size_t pieces;      // of an entry: F + 8 bits
  std::size_t rows;        // summed before a column's carry goes up; 0: never needed

  constexpr std::size_t max_digits() const { return digits_in(MAX_LIMBS, input_bits); }
  // The shift from W to the word.
  constexpr unsigned word_shift() const { return fraction_bits - WORD_FRACTION_BITS; }
  // How far short of |c| / p the word may be, in units of the word: the digits' part and the
  // word's floor.
  constexpr std::uint64_t error_bound() const {
    return max_digits() * (std::uint64_t{1} << (input_bits + WORD_FRACTION_BITS - fraction_bits)) +
           1;
  }
};

// On the scalar units: whole limbs, two 64-bit pieces; W modulo 2^128 needs no carries.
inline constexpr Shape SCALAR{
    .input_bits = 64, .fraction_bits = 120, .piece_bits = 64, .pieces = 2, .rows = 0};
// AVX2 and AVX-512 F: vpmuludq multiplies a 32-bit digit by a 28-bit piece into a product below
// 2^60, so a column takes 15 rows above a normalised piece and its carry. The top piece needs no
// carry: it wraps modulo 2^64, and only its low 28 bits count.
inline constexpr Shape AVX{
    .input_bits = 32, .fraction_bits = 76, .piece_bits = 28, .pieces = 3, .rows = 15};
// AVX-512 IFMA: 52-bit digits and pieces; vpmadd52luq/huq add the low and high halves of each
// product (each below 2^52), the high half of the top piece's product lying above F + 8 bits.
// The columns sum at most 2 * 79 halves: no carries until the end.
inline constexpr Shape IFMA{
    .input_bits = 52, .fraction_bits = 96, .piece_bits = 52, .pieces = 2, .rows = 0};

constexpr bool holds(const Shape& shape) {
  const bool entries_fit = shape.pieces * shape.piece_bits == shape.fraction_bits + WHOLE_BITS;
  const bool word_fits = shape.fraction_bits >= WORD_FRACTION_BITS &&
                         shape.fraction_bits + WHOLE_BITS - shape.word_shift() <= 64;
  return entries_fit && word_fits && shape.error_bound() < DOUBT / 16;
}
static_assert(holds(SCALAR) && holds(AVX) && holds(IFMA));
// AVX: the rows' products below 2^60 leave a lane room for one more, which a normalised piece
// (below 2^28) and the carry into it (below 2^36) take.
static_assert(AVX.rows + 1 <= (std::size_t{1} << (64 - AVX.input_bits - AVX.piece_bits)));
// IFMA: every column sum stays below 2^64.
static_assert(2 * IFMA.max_digits() < (std::size_t{1} << (64 - IFMA.piece_bits)));

}  // namespace vandrel::quotient_shape
