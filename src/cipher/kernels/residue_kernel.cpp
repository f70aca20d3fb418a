#include "cipher/kernels/residue_kernel.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "cipher/kernels/fastest_step.hpp"
#include "cipher/kernels/limbs.hpp"

namespace vandrel {

std::optional<ResidueKernel> ResidueKernel::for_primes(std::span<const BigInt> primes,
                                                       KernelMethod method) {
  ResidueKernel kernel;
  std::vector<Prime> tables;
  BigInt power;
  BigInt entry;
  for (const BigInt& prime : primes) {
    const mpz_srcptr p = prime.get();
    if (mpz_sgn(p) <= 0 || mpz_even_p(p) || mpz_size(p) != PRIME_LIMBS) return std::nullopt;
    Prime& slot = tables.emplace_back();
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
  kernel.primes_ = std::make_shared<const std::vector<Prime>>(std::move(tables));
  if (method == KernelMethod::Fastest && primes.size() == LaneResidues::LANES) {
    kernel.choose_vector_step(primes);
  }
  return kernel;
}

void ResidueKernel::choose_vector_step(std::span<const BigInt> primes) {
  // Measured once per process, on the first key: each step is timed on a ciphertext of a key of
  // genkey's (27 limbs), in turns, and the fastest of its best turns wins. The steps give the
  // same residues; only the speed differs, and which is faster differs between processors.
  static const std::optional<std::string> fastest = [&]() -> std::optional<std::string> {
    std::vector<std::shared_ptr<const LaneResidues>> candidates;
    for (const VectorStep& step : LaneResidues::steps()) {
      vector_ = std::make_shared<const LaneResidues>(primes, step);
      if (vector_agrees()) candidates.push_back(vector_);
    }
    vector_.reset();
    const auto best =
        fastest_of(candidates, [](const auto& lanes) { return time_residues(*lanes); });
    if (!best) return std::nullopt;
    vector_ = *best;  // this kernel keeps the one it measured
    return std::string(vector_->step().name);
  }();
  if (vector_ || !fastest) return;
  for (const VectorStep& step : LaneResidues::steps()) {
    if (*fastest != step.name) continue;
    vector_ = std::make_shared<const LaneResidues>(primes, step);
    if (!vector_agrees()) vector_.reset();
  }
}

std::uint64_t ResidueKernel::time_residues(const LaneResidues& lanes) {
  constexpr std::size_t CIPHERTEXT_LIMBS = 27;
  constexpr int CALLS = 64;
  std::array<mp_limb_t, CIPHERTEXT_LIMBS> magnitude{};
  for (std::size_t j = 0; j < magnitude.size(); ++j) magnitude[j] = 0x9E3779B97F4A7C15ULL * (j + 3);
  std::array<Residue, LaneResidues::LANES> out{};
  return ticks_of([&] {
    for (int call = 0; call < CALLS; ++call) {
      magnitude[0] += out[0][0];  // each call depends on the one before
      lanes.residues(magnitude, out);
    }
  });
}

bool ResidueKernel::vector_agrees() const {
  // All ones in every limb (every digit at its largest), a pattern, and single limbs.
  std::array<mp_limb_t, TABLE_LIMBS> magnitude{};
  std::array<Residue, LaneResidues::LANES> lanes;
  for (int trial = 0; trial < 4; ++trial) {
    for (std::size_t j = 0; j < magnitude.size(); ++j) {
      const mp_limb_t patterns[] = {~mp_limb_t{0}, 0x9E3779B97F4A7C15ULL * (j + 1), j, 1};
      magnitude[j] = patterns[trial];
    }
    vector_->residues(magnitude, lanes);
    for (std::size_t i = 0; i < primes_->size(); ++i) {
      Wide x = gather(magnitude, (*primes_)[i]);
      if (!std::equal(lanes[i].begin(), lanes[i].end(), reduce(x, (*primes_)[i]))) {
        return false;
      }
    }
  }
  return true;
}

ResidueKernel::Wide ResidueKernel::gather(std::span<const mp_limb_t> magnitude,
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

mp_limb_t* ResidueKernel::reduce(Wide& x, const Prime& prime) {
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

std::uint8_t ResidueKernel::centred_byte(const mp_limb_t* r, const Prime& prime, bool negative) {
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

void ResidueKernel::residues(std::span<const mp_limb_t> magnitude, std::span<Residue> out) const {
  if (vector_) {  // only for keys of exactly LANES primes
    static_assert(LaneResidues::MAX_LIMBS >= TABLE_LIMBS);
    vector_->residues(magnitude, out.first<LaneResidues::LANES>());
    return;
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    const Prime& prime = (*primes_)[i];
    Wide x = gather(magnitude, prime);  // X = |c| * 2^256 mod p, plus multiples of p
    std::copy_n(reduce(x, prime), PRIME_LIMBS, out[i].begin());  // |c| mod p
  }
}

std::optional<Block> ResidueKernel::decrypt(mpz_srcptr ciphertext) const {
  const std::size_t size = mpz_size(ciphertext);
  if (size > TABLE_LIMBS) return std::nullopt;
  const std::span<const mp_limb_t> magnitude(mpz_limbs_read(ciphertext), size);
  const bool negative = mpz_sgn(ciphertext) < 0;
  Block block{};
  if (vector_) {
    std::array<Residue, LaneResidues::LANES> r;
    vector_->residues(magnitude, r);
    for (std::size_t i = 0; i < r.size(); ++i) {
      block[i] = centred_byte(r[i].data(), (*primes_)[i], negative);
    }
    return block;
  }
  for (std::size_t i = 0; i < primes_->size(); ++i) {
    const Prime& prime = (*primes_)[i];
    Wide x = gather(magnitude, prime);            // X = |c| * 2^256 mod p, plus multiples of p
    const mp_limb_t* r = reduce(x, prime);        // r = |c| mod p
    block[i] = centred_byte(r, prime, negative);  // the byte of the centred residue of c
  }
  return block;
}

}  // namespace vandrel
