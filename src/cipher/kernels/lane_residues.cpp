#include "cipher/kernels/lane_residues.hpp"

#include <algorithm>

#include "base/fatal.hpp"
#include "base/int128.hpp"
#include "cipher/kernels/limbs.hpp"

namespace vandrel {
namespace {

// The `bits`-bit digits of a number given as 64-bit limbs; `digits` has room for all of them.
std::size_t to_digits(std::span<const mp_limb_t> limbs, unsigned bits, std::uint64_t* digits) {
  const std::size_t count = digits_in(limbs.size(), bits);
  for (std::size_t i = 0; i < count; ++i) digits[i] = digit_at(limbs, bits, i);
  return count;
}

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

// Whether the five limbs of r, found at every LANES-th element from `lane`, are at least the four
// of p.
bool at_least(const std::uint64_t* r, std::size_t lane, const mp_limb_t* p) {
  if (r[LaneResidues::PRIME_LIMBS * LaneResidues::LANES + lane] != 0) return true;
  for (std::size_t i = LaneResidues::PRIME_LIMBS; i-- > 0;) {
    const std::uint64_t limb = r[i * LaneResidues::LANES + lane];
    if (limb != p[i]) return limb > p[i];
  }
  return true;
}

// The digits of |c| for the vector steps, which take 32 or 52 bits.
std::size_t input_digits(std::span<const mp_limb_t> limbs, unsigned bits, std::uint64_t* digits) {
  switch (bits) {
    case 32: return to_halves(limbs, digits);
    case 52: return to_52_bit_digits(limbs, digits);
    default: return to_digits(limbs, bits, digits);
  }
}

}  // namespace

std::vector<VectorStep> LaneResidues::steps_for(const Units& units) {
  std::vector<VectorStep> steps;
  if (units.ifma) steps.push_back(IFMA_STEP);
  if (units.avx512) steps.push_back(AVX512_STEP);
  if (units.avx2) steps.push_back(AVX2_STEP);
  return steps;
}

std::vector<VectorStep> LaneResidues::steps() {
  return steps_for({.ifma = cpu_has_ifma(), .avx512 = cpu_has_avx512(), .avx2 = cpu_has_avx2()});
}

LaneResidues::LaneResidues(std::span<const BigInt> primes, const VectorStep& step)
    : step_(step),
      prime_digits_(step.min_prime_digits),
      max_digits_((MAX_LIMBS * 64 + step.input_bits - 1) / step.input_bits) {
  const unsigned bits = step.digit_bits;
  expect(step.input_bits >= MIN_INPUT_BITS && step.max_prime_digits <= MAX_PRIME_DIGITS &&
             step.max_prime_digits * bits >= PRIME_LIMBS * 64,
         "a vector step's digits fit the residue buffers and hold every prime");
  // The fewest digits that hold the largest prime, within the step's range.
  for (const BigInt& prime : primes.first(LANES)) {
    const std::size_t needed = (mpz_sizeinbase(prime.get(), 2) + bits - 1) / bits;
    prime_digits_ = std::clamp(needed, prime_digits_, step.max_prime_digits);
  }
  const std::size_t p_digits = prime_digits_;
  table_.resize(max_digits_ * p_digits);
  prime_.resize(p_digits * LANES);
  inverse_.resize(LANES);
  BigInt entry;
  std::vector<std::uint64_t> digits(p_digits + 2);
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    mpz_srcptr p = primes[lane].get();
    const std::span<const mp_limb_t> limbs(mpz_limbs_read(p), PRIME_LIMBS);
    std::copy(limbs.begin(), limbs.end(), prime_limbs_[lane].begin());
    to_digits(limbs, bits, digits.data());
    for (std::size_t k = 0; k < p_digits; ++k) prime_[k * LANES + lane] = digits[k];
    inverse_[lane] = negated_inverse(limbs[0]) & mask_of(bits);
    for (std::size_t j = 0; j < max_digits_; ++j) {
      mpz_set_ui(entry.get(), 1);
      mpz_mul_2exp(entry.get(), entry.get(), step.input_bits * j + bits * p_digits);
      mpz_mod(entry.get(), entry.get(), p);
      mp_limb_t padded[PRIME_LIMBS] = {};
      std::copy_n(mpz_limbs_read(entry.get()), mpz_size(entry.get()), padded);
      to_digits(padded, bits, digits.data());
      for (std::size_t k = 0; k < p_digits; ++k) table_[j * p_digits + k].lane[lane] = digits[k];
    }
  }
}

void LaneResidues::residues(std::span<const mp_limb_t> magnitude,
                            std::span<std::array<mp_limb_t, PRIME_LIMBS>, LANES> out) const {
  std::uint64_t digits[MAX_DIGITS];
  const std::size_t count = input_digits(magnitude, step_.input_bits, digits);
  // r < 2p < 2^257 in every lane: four limbs, and a fifth for what is above 2^256.
  alignas(64) std::uint64_t limbs[(PRIME_LIMBS + 1) * LANES];
  step_.reduce(digits, count, prime_digits_, table_.front().lane, prime_.data(), inverse_.data(),
               limbs);
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    for (std::size_t i = 0; i < PRIME_LIMBS; ++i) out[lane][i] = limbs[i * LANES + lane];
    // r is below p but for a few values in a great many: then r - p, which fits four limbs.
    const mp_limb_t* p = prime_limbs_[lane].data();
    if (at_least(limbs, lane, p)) mpn_sub_n(out[lane].data(), out[lane].data(), p, PRIME_LIMBS);
  }
}

}  // namespace vandrel
