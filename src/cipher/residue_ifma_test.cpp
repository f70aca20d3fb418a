#include "cipher/residue_ifma.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::to_mpz;

__extension__ typedef unsigned __int128 Wide;
constexpr std::uint64_t MASK = (std::uint64_t{1} << 52) - 1;

// The vector step on plain integers, instruction for instruction: vpmadd52luq adds the low 52
// bits of the 104-bit product of the low 52 bits of its operands, vpmadd52huq the high 52 bits.
void model_reduction(const std::uint64_t* digits, std::size_t count, const std::uint64_t* table,
                     const std::uint64_t* prime, const std::uint64_t* inverse, std::uint64_t* out) {
  constexpr std::size_t P = IfmaResidues::PRIME_DIGITS;
  constexpr std::size_t L = IfmaResidues::LANES;
  const auto product = [](std::uint64_t a, std::uint64_t b) {
    return static_cast<Wide>(a & MASK) * (b & MASK);
  };
  for (std::size_t lane = 0; lane < L; ++lane) {
    std::uint64_t acc[2 * P + 1] = {};
    for (std::size_t j = 0; j < count; ++j) {
      for (std::size_t k = 0; k < P; ++k) {
        const Wide t = product(digits[j], table[(j * P + k) * L + lane]);
        acc[k] += static_cast<std::uint64_t>(t) & MASK;
        acc[k + 1] += static_cast<std::uint64_t>(t >> 52);
      }
    }
    for (std::size_t k = 0; k < P; ++k) {
      const std::uint64_t m = static_cast<std::uint64_t>(product(acc[k], inverse[lane])) & MASK;
      for (std::size_t l = 0; l < P; ++l) {
        const Wide t = product(m, prime[l * L + lane]);
        acc[k + l] += static_cast<std::uint64_t>(t) & MASK;
        acc[k + l + 1] += static_cast<std::uint64_t>(t >> 52);
      }
      acc[k + 1] += acc[k] >> 52;
    }
    for (std::size_t k = P; k < 2 * P; ++k) {
      acc[k + 1] += acc[k] >> 52;
      acc[k] &= MASK;
    }
    for (std::size_t k = 0; k <= P; ++k) out[k * L + lane] = acc[P + k];
  }
}

// The residues against GMP's, for magnitudes of every length the tables take, their digits at
// the extremes; through the model of the vector step here, and through the vector step itself
// where the processor has IFMA.
TEST(IfmaResiduesTest, EveryResidueIsGmps) {
  const Key key = testing::fixture_key();
  std::vector<IfmaResidues> methods;
  methods.emplace_back(key.primes, model_reduction);
  if (cpu_has_ifma()) {
    methods.emplace_back(key.primes);
  } else {
    std::cout << "note: no IFMA here; the vector step is checked through its model only\n";
  }
  gmp_randclass random(gmp_randinit_mt);
  random.seed(11);
  std::vector<mpz_class> values = {0, 1, (mpz_class(1) << (64UL * 64)) - 1, mpz_class(1) << 4095};
  for (const BigInt& prime : key.primes) {
    const mpz_class p = to_mpz(prime);
    for (const mpz_class& v : std::vector<mpz_class>{p, p - 1, p + 1, p * p, 2 * p - 1}) {
      values.push_back(v);
    }
  }
  for (int n = 0; n < 20000; ++n) {
    values.push_back(random.get_z_bits(static_cast<mp_bitcnt_t>(1 + n % (64 * 64))));
  }
  std::array<std::array<mp_limb_t, IfmaResidues::PRIME_LIMBS>, IfmaResidues::LANES> residues;
  for (const mpz_class& value : values) {
    const std::span<const mp_limb_t> magnitude(mpz_limbs_read(value.get_mpz_t()),
                                               mpz_size(value.get_mpz_t()));
    for (const IfmaResidues& method : methods) {
      method.residues(magnitude, residues);
      for (std::size_t i = 0; i < IfmaResidues::LANES; ++i) {
        mpz_class got;
        mpz_import(got.get_mpz_t(), IfmaResidues::PRIME_LIMBS, -1, sizeof(mp_limb_t), 0, 0,
                   residues[i].data());
        ASSERT_EQ(got, value % to_mpz(key.primes[i])) << value.get_str(16) << " prime " << i;
      }
    }
  }
}

}  // namespace
}  // namespace vandrel
