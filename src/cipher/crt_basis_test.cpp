/*
 * Checks crt_init on small keys worked by hand, on the congruences that define a basis, and on
 * keys that must take the fatal path; basis_of turns the elements into mpz_class values for the
 * first two.
 */
#include "cipher/crt_basis.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::fatal_message;
using testing::to_mpz;

std::vector<mpz_class> basis_of(const Key& key) {
  std::vector<mpz_class> basis;
  for (const BigInt& element : crt_init(key.primes, key.modulus.get()))
    basis.push_back(to_mpz(element));
  return basis;
}

TEST(CrtBasisTest, TheWorkedExample) {
  // For 3, the product of the others is 35, which is 2 modulo 3; 2 * 2 = 4 is 1 modulo 3, so the
  // element is 35 * 2 = 70.
  EXPECT_EQ(basis_of(testing::key_of({3, 5, 7})), (std::vector<mpz_class>{70, 21, 15}));
  EXPECT_EQ(basis_of(testing::key_of({7, 3, 5})), (std::vector<mpz_class>{15, 70, 21}));
}

TEST(CrtBasisTest, EachElementIsOneModuloItsPrimeAndZeroModuloTheOthers) {
  const Key key = testing::fixture_key();
  const std::vector<mpz_class> basis = basis_of(key);
  ASSERT_EQ(basis.size(), key.primes.size());
  const mpz_class modulus = to_mpz(key.modulus);
  for (std::size_t i = 0; i < basis.size(); ++i) {
    // The remainders alone would also accept an element with the modulus added.
    EXPECT_GE(basis[i], 0);
    EXPECT_LT(basis[i], modulus);
    for (std::size_t j = 0; j < basis.size(); ++j) {
      const mpz_class remainder = basis[i] % to_mpz(key.primes[j]);
      EXPECT_EQ(remainder, i == j ? 1 : 0) << i << " " << j;
    }
  }
}

TEST(CrtBasisTest, KeysWithoutABasisAreFatal) {
  const Key with_zero = testing::key_of({3, 0, 7});
  const std::string zero =
      fatal_message([&] { crt_init(with_zero.primes, with_zero.modulus.get()); });
  EXPECT_NE(zero.find("division by zero"), std::string::npos) << zero;

  // The first 3 has no inverse, as 5 * 3 = 15 is 0 modulo 3; the message counts positions from 1.
  const Key with_repeat = testing::key_of({3, 5, 3});
  const std::string repeated =
      fatal_message([&] { crt_init(with_repeat.primes, with_repeat.modulus.get()); });
  EXPECT_NE(repeated.find("prime 1 of the key"), std::string::npos) << repeated;
  // The diagnostic shows no key material: not the quotient 15 (= 5 * 3).
  EXPECT_EQ(repeated.find("15"), std::string::npos) << repeated;
}

}  // namespace
}  // namespace vandrel
