// Draws below a fixed bound, many at a time: the same values, from the same words of the
// generator, as one RandomState::draw_below per value, for a fraction of the calls into GMP.
//
// For a bound n of b bits that is not a power of two, mpz_urandomm makes attempts of b random
// bits until one is below n (or, after 80 attempts, takes the last one minus n). GMP's Mersenne
// Twister fills an attempt from w = ceil(b / 32) fresh 32-bit words, low word first, the last one
// masked to the bits that remain; and fills a draw of 64 * w * 4 bits from 8 * w words in the
// same order. So one mpz_urandomb of that size holds the next eight attempts, each in a slot of
// 32 * w bits, and the draws are the slots below n, in order; a draw whose attempts run past the
// batch is finished with attempts of b bits (mpz_urandomb of b bits takes the same w words).
//
// That layout is GMP's and not a documented promise, so it is checked once on this GMP against
// draw_below; where it does not hold, for_bound declines and callers draw one value at a time.
// Where the random state makes its words itself, a draw costs no call into GMP anyway, and the
// batch is drawn one value after the other from its words.
#pragma once

#include <gmp.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "base/big_int.hpp"
#include "base/int128.hpp"
#include "random/random_state.hpp"

namespace vandrel {

class BoundedDraws {
 public:
  static constexpr std::size_t BATCH = 8;

  // None for a bound below 3, a power of two, or one of more than 128 bits, or where this GMP's
  // generator does not lay out its words as described above.
  static std::optional<BoundedDraws> for_bound(mpz_srcptr bound);

  // The next out.size() draws below the bound, in order; a multiple of BATCH of them.
  void draw(RandomState& random, std::span<UInt128> out);

 private:
  explicit BoundedDraws(mpz_srcptr bound);
  bool agrees_with_single_draws();
  // BATCH draws from one large draw of GMP's.
  void draw_batch(RandomState& random, std::span<UInt128> out);

  unsigned bits_ = 0;          // b
  std::size_t slot_bits_ = 0;  // 32 * w
  UInt128 bound_ = 0;          // n
  BigInt bound_value_;
  BigInt batch_;
  BigInt attempt_;
};

}  // namespace vandrel
