#include "cipher/kernels/lane_residues.hpp"

#include <algorithm>

#include "base/fatal.hpp"

namespace vandrel {
namespace {

std::uint64_t mask_of(unsigned bits) { return (std::uint64_t{1} << bits) - 1; }

// The `bits`-bit digits of a number given as 64-bit limbs; `digits` has room for all of them.
std::size_t to_digits(std::span<const mp_limb_t> limbs, unsigned bits, std::uint64_t* digits) {
  const std::size_t total = limbs.size() * 64;
  std::size_t count = 0;
  for (std::size_t at = 0; at < total; at += bits) {
    const std::size_t limb = at / 64;
    const unsigned shift = at % 64;
    std::uint64_t digit = limbs[limb] >> shift;
    if (shift + bits > 64 && limb + 1 < limbs.size()) digit |= limbs[limb + 1] << (64 - shift);
    digits[count++] = digit & mask_of(bits);
  }
  return count;
}

// Digits of `bits` bits (the last may hold more) into limbs, as far as `limbs` reaches.
void to_limbs(const std::uint64_t* digits, std::size_t count, unsigned bits,
              std::span<mp_limb_t> limbs) {
  std::fill(limbs.begin(), limbs.end(), 0);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = i * bits;
    const std::size_t limb = at / 64;
    const unsigned shift = at % 64;
    if (limb < limbs.size()) limbs[limb] |= digits[i] << shift;
    if (shift > 0 && limb + 1 < limbs.size()) limbs[limb + 1] |= digits[i] >> (64 - shift);
  }
}

}  // namespace

std::optional<VectorStep> LaneResidues::fastest_step() {
  // The AVX2 step is not among them: where it was measured, the scalar kernel was faster.
  if (cpu_has_ifma()) return IFMA_STEP;
  if (cpu_has_avx512()) return AVX512_STEP;
  return std::nullopt;
}

LaneResidues::LaneResidues(std::span<const BigInt> primes, const VectorStep& step)
    : step_(step),
      max_digits_((MAX_LIMBS * 64 + step.digit_bits - 1) / step.digit_bits),
      table_(max_digits_ * step.prime_digits * LANES),
      prime_(step.prime_digits * LANES),
      inverse_(LANES) {
  const unsigned bits = step.digit_bits;
  const std::size_t p_digits = step.prime_digits;
  expect(bits >= MIN_DIGIT_BITS && p_digits <= MAX_PRIME_DIGITS,
         "a vector step's digits fit the residue buffers");
  BigInt entry;
  std::vector<std::uint64_t> digits(p_digits + 2);
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    mpz_srcptr p = primes[lane].get();
    const std::span<const mp_limb_t> limbs(mpz_limbs_read(p), PRIME_LIMBS);
    std::copy(limbs.begin(), limbs.end(), prime_limbs_[lane].begin());
    to_digits(limbs, bits, digits.data());
    for (std::size_t k = 0; k < p_digits; ++k) prime_[k * LANES + lane] = digits[k];
    // Newton's iteration doubles the correct low bits of p^-1 mod 2^64 each step.
    mp_limb_t inverse = 1;
    for (int round = 0; round < 6; ++round) inverse *= 2 - limbs[0] * inverse;
    inverse_[lane] = (0 - inverse) & mask_of(bits);
    for (std::size_t j = 0; j < max_digits_; ++j) {
      mpz_set_ui(entry.get(), 1);
      mpz_mul_2exp(entry.get(), entry.get(), bits * (j + p_digits));
      mpz_mod(entry.get(), entry.get(), p);
      mp_limb_t padded[PRIME_LIMBS] = {};
      std::copy_n(mpz_limbs_read(entry.get()), mpz_size(entry.get()), padded);
      to_digits(padded, bits, digits.data());
      for (std::size_t k = 0; k < p_digits; ++k) {
        table_[(j * p_digits + k) * LANES + lane] = digits[k];
      }
    }
  }
}

void LaneResidues::residues(std::span<const mp_limb_t> magnitude,
                            std::array<std::array<mp_limb_t, PRIME_LIMBS>, LANES>& out) const {
  const unsigned bits = step_.digit_bits;
  const std::size_t p_digits = step_.prime_digits;
  std::uint64_t digits[MAX_DIGITS];
  const std::size_t count = to_digits(magnitude, bits, digits);
  alignas(64) std::uint64_t lanes[(MAX_PRIME_DIGITS + 1) * LANES];
  step_.reduce(digits, count, table_.data(), prime_.data(), inverse_.data(), lanes);
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    std::uint64_t r[MAX_PRIME_DIGITS + 1];
    for (std::size_t k = 0; k <= p_digits; ++k) r[k] = lanes[k * LANES + lane];
    // r < 2p < 2^257: four limbs, and a fifth for what is above 2^256.
    mp_limb_t limbs[PRIME_LIMBS + 1];
    to_limbs(r, p_digits + 1, bits, limbs);
    std::copy_n(limbs, PRIME_LIMBS, out[lane].data());
    const mp_limb_t* p = prime_limbs_[lane].data();
    if (limbs[PRIME_LIMBS] != 0 || mpn_cmp(limbs, p, PRIME_LIMBS) >= 0) {
      mpn_sub_n(out[lane].data(), limbs, p, PRIME_LIMBS);
    }
  }
}

}  // namespace vandrel
