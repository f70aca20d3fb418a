#include "cipher/residue_ifma.hpp"

#include <immintrin.h>

#include <algorithm>

namespace vandrel {
namespace {

constexpr std::uint64_t DIGIT_MASK = (std::uint64_t{1} << 52) - 1;

// The 52-bit digits of a number given as 64-bit limbs; `digits` has room for all of them.
std::size_t to_digits(std::span<const mp_limb_t> limbs, std::uint64_t* digits) {
  const std::size_t bits = limbs.size() * 64;
  std::size_t count = 0;
  for (std::size_t at = 0; at < bits; at += 52) {
    const std::size_t limb = at / 64;
    const unsigned shift = at % 64;
    std::uint64_t digit = limbs[limb] >> shift;
    if (shift > 12 && limb + 1 < limbs.size()) digit |= limbs[limb + 1] << (64 - shift);
    digits[count++] = digit & DIGIT_MASK;
  }
  return count;
}

// The digits, lane by lane, of the result: up to 6 digits per lane, below 2^52 each after
// normalisation, into four 64-bit limbs.
void to_limbs(const std::uint64_t* digits, std::size_t count, mp_limb_t* limbs) {
  std::fill(limbs, limbs + IfmaResidues::PRIME_LIMBS, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = i * 52;
    const std::size_t limb = at / 64;
    const unsigned shift = at % 64;
    if (limb < IfmaResidues::PRIME_LIMBS) limbs[limb] |= digits[i] << shift;
    if (shift > 12 && limb + 1 < IfmaResidues::PRIME_LIMBS) {
      limbs[limb + 1] |= digits[i] >> (64 - shift);
    }
  }
}

// X = sum of c_j * T_j, then X / R mod p in [0, 2p), for the eight lanes: `out` gets six
// normalised digits per lane, lane-major ([digit][lane]).
__attribute__((target("avx512f,avx512ifma"))) void reduce_lanes(
    const std::uint64_t* digits, std::size_t count, const std::uint64_t* table,
    const std::uint64_t* prime, const std::uint64_t* inverse, std::uint64_t* out) {
  constexpr std::size_t P = 5;
  __m512i acc[2 * P + 1];
  for (__m512i& a : acc) a = _mm512_setzero_si512();
  for (std::size_t j = 0; j < count; ++j) {
    const __m512i c = _mm512_set1_epi64(static_cast<long long>(digits[j]));
    const std::uint64_t* entry = table + j * P * 8;
    for (std::size_t k = 0; k < P; ++k) {
      const __m512i t = _mm512_loadu_si512(entry + k * 8);
      acc[k] = _mm512_madd52lo_epu64(acc[k], c, t);
      acc[k + 1] = _mm512_madd52hi_epu64(acc[k + 1], c, t);
    }
  }
  const __m512i mask = _mm512_set1_epi64(static_cast<long long>(DIGIT_MASK));
  const __m512i zero = _mm512_setzero_si512();
  const __m512i inv = _mm512_loadu_si512(inverse);
  __m512i p[P];
  for (std::size_t k = 0; k < P; ++k) p[k] = _mm512_loadu_si512(prime + k * 8);
  for (std::size_t k = 0; k < P; ++k) {
    // m * p clears digit k; its carry goes up, so every digit below stays a multiple of 2^52.
    const __m512i m = _mm512_madd52lo_epu64(zero, acc[k], inv);
    for (std::size_t l = 0; l < P; ++l) {
      acc[k + l] = _mm512_madd52lo_epu64(acc[k + l], m, p[l]);
      acc[k + l + 1] = _mm512_madd52hi_epu64(acc[k + l + 1], m, p[l]);
    }
    acc[k + 1] = _mm512_add_epi64(acc[k + 1], _mm512_maskz_srli_epi64(0xFF, acc[k], 52));
  }
  // Digits P to 2P of the quotient, with their carries passed up.
  for (std::size_t k = P; k < 2 * P; ++k) {
    acc[k + 1] = _mm512_add_epi64(acc[k + 1], _mm512_maskz_srli_epi64(0xFF, acc[k], 52));
    acc[k] = _mm512_and_si512(acc[k], mask);
  }
  for (std::size_t k = 0; k <= P; ++k) _mm512_storeu_si512(out + k * 8, acc[P + k]);
}

}  // namespace

const IfmaResidues::LaneReduction IfmaResidues::VECTOR_REDUCTION = reduce_lanes;

bool cpu_has_ifma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
}

IfmaResidues::IfmaResidues(std::span<const BigInt> primes, LaneReduction reduction)
    : table_(MAX_DIGITS * PRIME_DIGITS * LANES),
      prime_(PRIME_DIGITS * LANES),
      inverse_(LANES),
      reduction_(reduction) {
  BigInt entry;
  std::uint64_t digits[PRIME_DIGITS + 2];
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    mpz_srcptr p = primes[lane].get();
    const std::span<const mp_limb_t> limbs(mpz_limbs_read(p), PRIME_LIMBS);
    to_digits(limbs, digits);
    for (std::size_t k = 0; k < PRIME_DIGITS; ++k) prime_[k * LANES + lane] = digits[k];
    // Newton's iteration doubles the correct low bits of p^-1 mod 2^64 each step.
    mp_limb_t inverse = 1;
    for (int step = 0; step < 6; ++step) inverse *= 2 - limbs[0] * inverse;
    inverse_[lane] = (0 - inverse) & DIGIT_MASK;
    for (std::size_t j = 0; j < MAX_DIGITS; ++j) {
      mpz_set_ui(entry.get(), 1);
      mpz_mul_2exp(entry.get(), entry.get(), DIGIT_BITS * (j + PRIME_DIGITS));
      mpz_mod(entry.get(), entry.get(), p);
      mp_limb_t padded[PRIME_LIMBS] = {};
      std::copy_n(mpz_limbs_read(entry.get()), mpz_size(entry.get()), padded);
      to_digits(padded, digits);
      for (std::size_t k = 0; k < PRIME_DIGITS; ++k) {
        table_[(j * PRIME_DIGITS + k) * LANES + lane] = digits[k];
      }
    }
  }
}

void IfmaResidues::residues(std::span<const mp_limb_t> magnitude,
                            std::array<std::array<mp_limb_t, PRIME_LIMBS>, LANES>& out) const {
  std::uint64_t digits[MAX_DIGITS];
  const std::size_t count = to_digits(magnitude, digits);
  alignas(64) std::uint64_t lanes[(PRIME_DIGITS + 1) * LANES];
  reduction_(digits, count, table_.data(), prime_.data(), inverse_.data(), lanes);
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    std::uint64_t r[PRIME_DIGITS + 1];
    for (std::size_t k = 0; k <= PRIME_DIGITS; ++k) r[k] = lanes[k * LANES + lane];
    // r < 2p < 2^257 in six digits: digit 4 holds bits 208 to 259, digit 5 bit 260 on. The four
    // limbs take bits 0 to 255; the fifth gathers the rest.
    mp_limb_t limbs[PRIME_LIMBS + 1] = {};
    to_limbs(r, PRIME_DIGITS, limbs);
    limbs[PRIME_LIMBS] = r[PRIME_DIGITS] << 4 | (r[PRIME_DIGITS - 1] >> 48);
    std::copy_n(limbs, PRIME_LIMBS, out[lane].data());
    // Subtract p once where r >= p.
    mp_limb_t p[PRIME_LIMBS];
    std::uint64_t p_digits[PRIME_DIGITS];
    for (std::size_t k = 0; k < PRIME_DIGITS; ++k) p_digits[k] = prime_[k * LANES + lane];
    to_limbs(p_digits, PRIME_DIGITS, p);
    if (limbs[PRIME_LIMBS] != 0 || mpn_cmp(limbs, p, PRIME_LIMBS) >= 0) {
      mpn_sub_n(out[lane].data(), limbs, p, PRIME_LIMBS);
    }
  }
}

}  // namespace vandrel
