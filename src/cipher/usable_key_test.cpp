#include "cipher/usable_key.hpp"

#include <gtest/gtest.h>

#include "cipher/block_reference.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

const mpz_class TWO_TO_81 = mpz_class(1) << 81;

// The fixture key with its first prime replaced by `prime`.
Key fixture_key_with(const mpz_class& prime) {
  Key key = testing::fixture_key();
  key.primes[0] = testing::from_mpz(prime);
  key.modulus = product_of(key.primes);
  return key;
}

// Whether decrypt recovers byte b hidden with either extreme of the noise modulo `prime` alone:
// the values 2^80 - 256 + b and -2^80 + 256 + b, as a ciphertext congruent to them.
bool extremes_decrypt(const mpz_class& prime) {
  std::vector<BigInt> primes;
  primes.push_back(testing::from_mpz(prime));
  for (const unsigned byte : {0U, 1U, 127U, 128U, 255U}) {
    const mpz_class noise_top = (mpz_class(1) << 72) - 1;
    const mpz_class highest = noise_top * 256 + byte;
    const mpz_class lowest = -noise_top * 256 + byte;
    for (const mpz_class& value : {highest, lowest}) {
      const std::vector<std::uint8_t> block = decrypt_block(value.get_mpz_t(), primes);
      if (block != std::vector<std::uint8_t>{static_cast<std::uint8_t>(byte)}) return false;
    }
  }
  return true;
}

// The bound is exact: every number from 2^81 - 2 up carries every byte at both extremes of the
// noise, and the numbers just below it are refused, where the extremes no longer come back.
TEST(UsableKeyTest, PrimesFromTwoToThe81MinusTwoCarryEveryByte) {
  const struct {
    mpz_class prime;
    bool carries;
  } cases[] = {
      {TWO_TO_81 - 2, true},  {TWO_TO_81 - 1, true},  {TWO_TO_81 + 1, true},
      {TWO_TO_81 - 3, false}, {TWO_TO_81 - 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prime.get_str());
    EXPECT_EQ(extremes_decrypt(c.prime), c.carries);
    const Key key = fixture_key_with(c.prime);
    if (c.carries) {
      EXPECT_NO_THROW(expect_key_carries_bytes(key));
    } else {
      const std::string said = testing::fatal_message([&] { expect_key_carries_bytes(key); });
      EXPECT_NE(said.find("key prime 1 is too small to carry a byte with its noise"),
                std::string::npos)
          << said;
    }
  }
}

TEST(UsableKeyTest, SmallNegativeAndZeroPrimesAreRefused) {
  const struct {
    mpz_class prime;
    const char* said;
  } cases[] = {
      {mpz_class(1), "this one is 1"},
      {mpz_class(3), "this one is 3"},
      {-(TWO_TO_81 + 1), "this one is negative"},
      {-(mpz_class(1) << 4000), "this one is negative"},
      {mpz_class(0), "division by zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prime.get_str().substr(0, 20));
    const std::string said =
        testing::fatal_message([&] { expect_key_carries_bytes(fixture_key_with(c.prime)); });
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
  // Any prime of the key, not only the first: the fixture key with its last prime made 1.
  Key key = testing::fixture_key();
  key.primes.back() = BigInt(1);
  EXPECT_NE(testing::fatal_message([&] { expect_key_carries_bytes(key); }).find("key prime 8"),
            std::string::npos);
  EXPECT_NO_THROW(expect_key_carries_bytes(testing::fixture_key()));
}

}  // namespace
}  // namespace vandrel
