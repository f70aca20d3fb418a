/*
 * Turns |c| into eight quotient words and these into the eight bytes of a block. The constructor
 * writes the table in the digit and piece widths of the chosen step, and words() must cut |c| to
 * the same widths before handing both to that step. decrypt() then rounds each word and works
 * modulo 256 from there on, so the low byte of |c| and of each prime suffice.
 */
#include "cipher/kernels/decrypt/lane_quotients.hpp"

#include <algorithm>

#include "base/fatal.hpp"
#include "base/int128.hpp"
#include "cipher/kernels/limbs.hpp"

namespace vandrel {
namespace {

// Sizes the digit buffer in words() for whichever step is chosen: 64 limbs cut into halves make
// 128 digits.
constexpr std::size_t MAX_DIGITS = quotient_shape::AVX.max_digits();  // the narrowest digits
// One half, in units of a word.
constexpr std::uint64_t HALF = std::uint64_t{1} << (quotient_shape::WORD_FRACTION_BITS - 1);
static_assert(MAX_DIGITS >= quotient_shape::IFMA.max_digits() &&
              MAX_DIGITS >= quotient_shape::SCALAR.max_digits());

// The halves of each limb, the AVX steps' digits of |c|.
std::size_t to_halves(std::span<const mp_limb_t> limbs, std::uint64_t* digits) {
  for (std::size_t i = 0; i < limbs.size(); ++i) {
    digits[2 * i] = limbs[i] & 0xFFFFFFFFU;
    digits[2 * i + 1] = limbs[i] >> 32;
  }
  return 2 * limbs.size();
}

// The 52-bit digits, the IFMA step's: the limbs pass through a 128-bit window, and every shift
// is a constant.
std::size_t to_52_bit_digits(std::span<const mp_limb_t> limbs, std::uint64_t* digits) {
  constexpr unsigned BITS = 52;
  const std::size_t count = digits_in(limbs.size(), BITS);
  UInt128 window = 0;  // the bits not yet taken, `filled` of them
  unsigned filled = 0;
  std::size_t next = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // A refill happens with at most 51 bits left, so the window holds at most 115 of its 128. Two
    // limbs give digits of 52, 52 and 24 bits: 12 bits remain after the first, a refill makes 76,
    // and the last digit takes the 24 left over.
    if (filled < BITS && next < limbs.size()) {
      window |= static_cast<UInt128>(limbs[next++]) << filled;
      filled += 64;
    }
    digits[i] = low(window) & mask_of(BITS);
    window >>= BITS;
    filled = filled > BITS ? filled - BITS : 0;
  }
  return count;
}

// The digits of |c| in a step's width: 32, 52 or 64 bits.
std::size_t input_digits(std::span<const mp_limb_t> limbs, unsigned bits, std::uint64_t* digits) {
  switch (bits) {
    case 32: return to_halves(limbs, digits);
    case 52: return to_52_bit_digits(limbs, digits);
    default: std::copy(limbs.begin(), limbs.end(), digits); return limbs.size();
  }
}

}  // namespace

LaneQuotients::LaneQuotients(std::span<const BigInt> primes, const QuotientStep& step)
    : step_(step) {
  const quotient_shape::Shape& shape = step.shape;
  expect(shape.input_bits == 32 || shape.input_bits == 52 || shape.input_bits == 64,
         "a quotient step takes digits of |c| that the kernel can cut");
  const std::size_t digits = shape.max_digits();
  table_.resize(digits * shape.pieces);
  BigInt entry;
  std::vector<std::uint64_t> pieces(shape.pieces);
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    mpz_srcptr p = primes[lane].get();
    expect(mpz_sgn(p) > 0 && mpz_odd_p(p), "the quotient tables' primes are odd and positive");
    prime_bytes_[lane] = static_cast<std::uint8_t>(mpz_getlimbn(p, 0));
    for (std::size_t j = 0; j < digits; ++j) {
      // V_j = floor(2^(bj + F) / p) mod 2^(F + 8)
      mpz_set_ui(entry.get(), 1);
      mpz_mul_2exp(entry.get(), entry.get(), shape.input_bits * j + shape.fraction_bits);
      mpz_fdiv_q(entry.get(), entry.get(), p);
      // Dropping multiples of 256 here is harmless: times a whole digit they stay multiples of
      // 256, which the byte of Q does not see.
      mpz_fdiv_r_2exp(entry.get(), entry.get(), shape.fraction_bits + quotient_shape::WHOLE_BITS);
      to_digits(std::span(mpz_limbs_read(entry.get()), mpz_size(entry.get())), shape.piece_bits,
                pieces);
      for (std::size_t k = 0; k < shape.pieces; ++k) {
        // One row holds the same piece of V_j for all eight primes, and the pieces of one digit
        // lie in consecutive rows.
        table_[j * shape.pieces + k].lane[lane] = pieces[k];
      }
    }
  }
}

void LaneQuotients::words(std::span<const mp_limb_t> magnitude, Words& out) const {
  expect(magnitude.size() <= MAX_LIMBS, "the quotient tables serve |c| of at most 64 limbs");
  std::uint64_t digits[MAX_DIGITS];
  const std::size_t count = input_digits(magnitude, step_.shape.input_bits, digits);
  step_.sums(digits, count, table_.front().lane, out.data());
}

bool LaneQuotients::in_doubt(std::uint64_t word) {
  const std::uint64_t fraction = word & mask_of(quotient_shape::WORD_FRACTION_BITS);
  // One unsigned comparison tests both ends: a fraction below HALF - DOUBT wraps to a huge value
  // and fails. HALF - DOUBT itself gives 0 and is in doubt, HALF + DOUBT gives 2 * DOUBT and is
  // not.
  return fraction - (HALF - quotient_shape::DOUBT) < 2 * quotient_shape::DOUBT;
}

std::uint8_t LaneQuotients::rounded(std::uint64_t word) {
  // The sum may wrap past 64 bits, which is the reduction modulo 256: 255.75 plus one half becomes
  // 0.25, so the byte is 0, as for 256.
  return static_cast<std::uint8_t>((word + HALF) >> quotient_shape::WORD_FRACTION_BITS);
}

std::optional<Block> LaneQuotients::decrypt(std::span<const mp_limb_t> magnitude,
                                            bool negative) const {
  Words q;
  words(magnitude, q);
  // Zero has no limbs, so there is no lowest limb to read.
  const auto low_byte = static_cast<std::uint8_t>(magnitude.empty() ? 0 : magnitude[0]);
  Block block{};
  bool doubt = false;
  for (std::size_t i = 0; i < LANES; ++i) {
    doubt |= in_doubt(q[i]);
    // The low byte of |c| - Q * p, and of its negation for a negative c.
    const auto centred = static_cast<std::uint8_t>(low_byte - rounded(q[i]) * prime_bytes_[i]);
    // With a low byte of 5, Q = 3 and a prime byte of 7, centred is 5 - 21 = -16, stored as 240; a
    // negative c gives 16.
    block[i] = static_cast<std::uint8_t>(negative ? 0 - centred : centred);
  }
  // A single doubtful lane gives up the whole block, including the lanes that rounded with
  // certainty.
  if (doubt) return std::nullopt;
  return block;
}

}  // namespace vandrel
