#include "cipher/kernels/decrypt/exact_residues.hpp"

#include <algorithm>
#include <cstdint>

#include "base/int128.hpp"
#include "cipher/kernels/limbs.hpp"

namespace vandrel {

std::optional<ExactResidues> ExactResidues::for_primes(std::span<const BigInt> primes) {
  ExactResidues exact;
  BigInt power;
  BigInt entry;
  for (const BigInt& prime : primes) {
    const mpz_srcptr p = prime.get();
    if (mpz_sgn(p) <= 0 || mpz_even_p(p) || mpz_size(p) != PRIME_LIMBS) return std::nullopt;
    Prime& slot = exact.primes_.emplace_back();
    copy_limbs(p, PRIME_LIMBS, slot.value);
    mpz_fdiv_q_2exp(entry.get(), p, 1);
    copy_limbs(entry.get(), PRIME_LIMBS, slot.half);
    slot.negated_inverse = negated_inverse(slot.value[0]);
    slot.table.resize(TABLE_LIMBS * PRIME_LIMBS);
    for (std::size_t j = 0; j < TABLE_LIMBS; ++j) {
      mpz_set_ui(power.get(), 1);
      mpz_mul_2exp(power.get(), power.get(), LIMB_BITS * (j + PRIME_LIMBS));
      mpz_mod(entry.get(), power.get(), p);
      copy_limbs(entry.get(), PRIME_LIMBS, slot.table.data() + j * PRIME_LIMBS);
    }
  }
  return exact;
}

ExactResidues::Wide ExactResidues::gather(std::span<const mp_limb_t> magnitude,
                                          const Prime& prime) {
  // Column k sums the whole 128-bit products c_j * table_j[k], with a count of the carries out
  // of its 128 bits; no product is split into limbs until every column is complete.
  UInt128 column[PRIME_LIMBS] = {};
  mp_limb_t overflow[PRIME_LIMBS] = {};
  const mp_limb_t* entry = prime.table.data();
  for (const mp_limb_t limb : magnitude) {
    for (std::size_t k = 0; k < PRIME_LIMBS; ++k) {
      const UInt128 product = static_cast<UInt128>(limb) * entry[k];
      column[k] += product;
      overflow[k] += column[k] < product ? 1 : 0;
    }
    entry += PRIME_LIMBS;
  }
  // X = sum of (overflow_k * 2^128 + column_k) * 2^(64k): limb i of X gathers the low half of
  // column i, the high half of column i - 1 and the overflow of column i - 2.
  Wide x{};
  UInt128 carry = 0;
  for (std::size_t i = 0; i < PRIME_LIMBS + 2; ++i) {
    if (i < PRIME_LIMBS) carry += low(column[i]);
    if (i >= 1 && i <= PRIME_LIMBS) carry += high(column[i - 1]);
    if (i >= 2) carry += overflow[i - 2];
    x[i] = low(carry);
    carry >>= LIMB_BITS;
  }
  return x;
}

mp_limb_t* ExactResidues::reduce(Wide& x, const Prime& prime) {
  // Adding m * p clears the lowest limb; four times make X divisible by 2^256, and X / 2^256 is
  // below 2p since X < 2^256 * p.
  for (std::size_t k = 0; k < PRIME_LIMBS; ++k) {
    const mp_limb_t m = x[k] * prime.negated_inverse;
    mp_limb_t carry = 0;
    for (std::size_t l = 0; l < PRIME_LIMBS; ++l) {
      const UInt128 sum = static_cast<UInt128>(m) * prime.value[l] + x[k + l] + carry;
      x[k + l] = low(sum);
      carry = high(sum);
    }
    for (std::size_t l = k + PRIME_LIMBS; carry != 0 && l < x.size(); ++l) {
      const UInt128 sum = static_cast<UInt128>(x[l]) + carry;
      x[l] = low(sum);
      carry = high(sum);
    }
  }
  mp_limb_t* r = x.data() + PRIME_LIMBS;
  const auto n = static_cast<mp_size_t>(PRIME_LIMBS);
  if (r[PRIME_LIMBS] != 0 || mpn_cmp(r, prime.value, n) >= 0) {
    r[PRIME_LIMBS] -= mpn_sub_n(r, r, prime.value, n);
  }
  return r;
}

std::uint8_t ExactResidues::centred_byte(const mp_limb_t* r, const Prime& prime, bool negative) {
  // Where r lies against floor(p/2), limb by limb from the top: below, equal or above.
  int order = 0;
  for (std::size_t i = PRIME_LIMBS; i-- > 0 && order == 0;) {
    if (r[i] != prime.half[i]) order = r[i] < prime.half[i] ? -1 : 1;
  }
  if (!negative) {
    // The centred residue is r, or r - p above floor(p/2); the byte is its low 8 bits.
    return static_cast<std::uint8_t>(order > 0 ? r[0] - prime.value[0] : r[0]);
  }
  // The truncating remainder of a negative c is -r, which the reference moves up to p - r (0 stays
  // 0). p being odd, p - r lies above floor(p/2) exactly where r does not, and is then centred to
  // -r. The low 8 bits of -r and of p - r come from the low limbs alone.
  return static_cast<std::uint8_t>(order <= 0 ? 0 - r[0] : prime.value[0] - r[0]);
}

void ExactResidues::residues(std::span<const mp_limb_t> magnitude, std::span<Residue> out) const {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const Prime& prime = primes_[i];
    Wide x = gather(magnitude, prime);  // X = |c| * 2^256 mod p, plus multiples of p
    std::copy_n(reduce(x, prime), PRIME_LIMBS, out[i].begin());  // |c| mod p
  }
}

Block ExactResidues::decrypt(std::span<const mp_limb_t> magnitude, bool negative) const {
  Block block{};
  for (std::size_t i = 0; i < primes_.size() && i < block.size(); ++i) {
    const Prime& prime = primes_[i];
    Wide x = gather(magnitude, prime);            // X = |c| * 2^256 mod p, plus multiples of p
    const mp_limb_t* r = reduce(x, prime);        // r = |c| mod p
    block[i] = centred_byte(r, prime, negative);  // the byte of the centred residue of c
  }
  return block;
}

}  // namespace vandrel
