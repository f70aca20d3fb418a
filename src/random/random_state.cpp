#include "random/random_state.hpp"

#include <array>
#include <cerrno>

#include "base/fatal.hpp"

namespace vandrel {

namespace {

// mpz_urandomm gives up after this many attempts in a row at or above the bound, and takes the
// last one less the bound.

}  // namespace

// Whether draws made from the words made here are those of GMP's own calls: checked once, on
// fixed seeds, for bounds and sizes of every kind the program draws and across several refills
// of the twister's state. The layout of the words in a draw is GMP's and no documented promise.
bool RandomState::own_words_agree_with_gmp() {
  static const bool agree = [] {
    gmp_randstate_t gmp;
    gmp_randinit_mt(gmp);
    gmp_randseed_ui(gmp, 20261217);
    RandomState own(seed_of(20261217), OwnWords{});
    BigInt bound;
    BigInt expected;
    BigInt drawn;
    bool same = true;
    for (int round = 0; round < 600 && same; ++round) {
      const unsigned bits = 1 + static_cast<unsigned>(round * 37 % 300);
      mpz_urandomb(expected.get(), gmp, bits);
      own.draw_bits(drawn.get(), bits);
      same = mpz_cmp(expected.get(), drawn.get()) == 0;
      // A bound of `bits` bits, 2^bits - 1 (73 bits: the noise), a power of two, a small one.
      mpz_set_ui(bound.get(), 1);
      mpz_mul_2exp(bound.get(), bound.get(), bits);
      switch (round % 4) {
        case 0: mpz_sub_ui(bound.get(), bound.get(), 1); break;
        case 1: mpz_set_ui(bound.get(), static_cast<unsigned long>(round) + 1); break;
        case 2: break;
        default: mpz_add(bound.get(), bound.get(), expected.get());
      }
      mpz_urandomm(expected.get(), gmp, bound.get());
      own.draw_below(drawn.get(), bound.get());
      same = same && mpz_cmp(expected.get(), drawn.get()) == 0;
    }
    gmp_randclear(gmp);
    return same;
  }();
  return agree;
}

RandomState::RandomState(const SeedBytes& seed, OwnWords /*unchecked*/) {
  seed_twister(seed);
  twister_ = MersenneTwister::continuing(state_);
}

RandomState::RandomState(const SeedBytes& seed, GmpCalls /*always*/) { seed_twister(seed); }

RandomState::RandomState(const SeedBytes& seed) {
  // Asked first: the check makes random states of its own.
  const bool own_words = own_words_agree_with_gmp();
  seed_twister(seed);
  if (own_words) twister_ = MersenneTwister::continuing(state_);
}

void RandomState::seed_twister(const SeedBytes& seed) {
  gmp_randinit_mt(state_);
  BigInt seed_value;
  mpz_import(seed_value.get(), seed.size(), -1, 1, 0, 0, seed.data());
  gmp_randseed(state_, seed_value.get());
}

RandomState::RandomState(SameAs, const RandomState& other) : twister_(other.twister_) {
  gmp_randinit_set(state_, other.state_);
}

void RandomState::fill_bits(std::span<mp_limb_t> limbs, mp_bitcnt_t bits) {
  std::size_t i = 0;
  for (; bits >= LIMB_BITS; bits -= LIMB_BITS) {
    const mp_limb_t low_word = twister_->next();
    limbs[i++] = low_word | mp_limb_t{twister_->next()} << WORD_BITS;
  }
  if (bits > 0) {
    const auto cut = [](std::uint32_t word, mp_bitcnt_t keep) {
      return keep >= WORD_BITS ? mp_limb_t{word} : mp_limb_t{word} & ((mp_limb_t{1} << keep) - 1);
    };
    mp_limb_t limb = cut(twister_->next(), bits);
    if (bits > WORD_BITS) limb |= cut(twister_->next(), bits - WORD_BITS) << WORD_BITS;
    limbs[i++] = limb;
  }
  for (; i < limbs.size(); ++i) limbs[i] = 0;
}

void RandomState::draw_bits(mpz_ptr result, mp_bitcnt_t bits) {
  if (!twister_ || bits == 0) {
    mpz_urandomb(result, state_, bits);  // none of the words for no bits
    return;
  }
  const auto limbs = static_cast<mp_size_t>((bits + LIMB_BITS - 1) / LIMB_BITS);
  fill_bits(std::span(mpz_limbs_write(result, limbs), static_cast<std::size_t>(limbs)), bits);
  mpz_limbs_finish(result, limbs);
}

void RandomState::draw_below(mpz_ptr result, mpz_srcptr bound) {
  if (!twister_ || mpz_sgn(bound) == 0) {
    mpz_urandomm(result, state_, bound);  // a zero bound: GMP's division by zero
    return;
  }
  // Attempts of the bound's length (one less for a power of two, which every attempt is below).
  mp_bitcnt_t bits = mpz_sizeinbase(bound, 2);
  if (mpz_scan1(bound, 0) == bits - 1) --bits;
  if (bits == 0) {
    mpz_set_ui(result, 0);
    return;
  }
  const auto size = static_cast<mp_size_t>(mpz_size(bound));
  const mp_limb_t* const bound_limbs = mpz_limbs_read(bound);
  mp_limb_t* const attempt = mpz_limbs_write(attempt_.get(), size);
  const std::span limbs(attempt, static_cast<std::size_t>(size));
  for (int attempts = 1;; ++attempts) {
    fill_bits(limbs, bits);
    if (mpn_cmp(attempt, bound_limbs, size) < 0) break;
    if (attempts == MAX_ATTEMPTS) {
      mpn_sub_n(attempt, attempt, bound_limbs, size);
      break;
    }
  }
  mpz_limbs_finish(attempt_.get(), size);
  mpz_set(result, attempt_.get());
}

UInt128 RandomState::attempt_of(unsigned bits) {
  std::array<mp_limb_t, 2> limbs{};
  fill_bits(limbs, bits);
  return static_cast<UInt128>(limbs[1]) << LIMB_BITS | limbs[0];
}

UInt128 RandomState::draw_below(UInt128 bound, unsigned bits, int attempts) {
  while (true) {
    const UInt128 attempt = attempt_of(bits);
    if (attempt < bound) return attempt;
    if (++attempts == MAX_ATTEMPTS) return attempt - bound;
  }
}

void RandomState::draw_below(UInt128 bound, unsigned bits, std::span<UInt128> out) {
  constexpr unsigned NOISE_WORDS = 3;
  if ((bits + WORD_BITS - 1) / WORD_BITS != NOISE_WORDS) {
    for (UInt128& value : out) value = draw_below(bound, bits);
    return;
  }
  // The usual case, the 73 bits of the noise: a first attempt of three words that lie one after
  // the other in what the twister has made, joined by fixed shifts, many values in one pass. An
  // attempt at or above the bound, or one whose words straddle a refill, is left to draw_below,
  // which starts again from that attempt's first word.
  const std::uint64_t top_mask = (std::uint64_t{1} << (bits - 2 * WORD_BITS)) - 1;
  std::size_t i = 0;
  while (i < out.size()) {
    const std::span<const std::uint32_t> words = twister_->ready();
    std::size_t used = 0;
    for (; i < out.size() && used + NOISE_WORDS <= words.size(); ++i, used += NOISE_WORDS) {
      const std::uint64_t low_limb = std::uint64_t{words[used]} | std::uint64_t{words[used + 1]}
                                                                      << WORD_BITS;
      const UInt128 attempt = UInt128{words[used + 2] & top_mask} << LIMB_BITS | low_limb;
      if (attempt >= bound) break;
      out[i] = attempt;
    }
    twister_->skip(used);
    if (i < out.size()) out[i++] = draw_below(bound, bits);
  }
}

BigInt gen_random_integer(RandomState& state, mpz_srcptr low, mpz_srcptr high) {
  BigInt width;
  mpz_sub(width.get(), high, low);
  if (mpz_sgn(width.get()) <= 0) {
    fatal("the width of a random range (high - low) must be at least 1; it cannot be below zero");
  }
  state.draw_below(width.get(), width.get());
  mpz_add(width.get(), width.get(), low);
  return width;
}

}  // namespace vandrel
