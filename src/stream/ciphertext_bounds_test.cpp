/*
 * Checks the limits from both sides. Ciphertexts made by the reference encryption and by the CRT
 * step itself must pass the header check and the value check, while values and headers one step
 * past a limit must fail. The fixture key supplies the modulus for both tests, so the edges are
 * worked out from it and not written as constants.
 */
#include "stream/ciphertext_bounds.hpp"

#include <gtest/gtest.h>

#include <array>

#include "cipher/block_reference.hpp"
#include "cipher/crt_basis.hpp"
#include "random/random_state.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

// Encodes the value and parses the header back, so the check sees the sign and length a real
// record would carry.
RecordHeader header_of(mpz_srcptr value) { return record_header_of(encode_record(value).header); }

// Every record that encrypt writes passes: blocks of random bytes under random noise, and the
// values of the CRT step at the ends of the noise's range, where the result comes nearest to
// -(M - 1) and to floor(M / 2).
TEST(CiphertextBoundsTest, EveryRecordEncryptWritesIsPossible) {
  const Key key = testing::fixture_key();
  const CiphertextBounds bounds(key.modulus.get());
  const std::vector<BigInt> basis = crt_init(key.primes, key.modulus.get());
  RandomState random(7);
  for (std::size_t n = 0; n < 2000; ++n) {
    std::array<std::uint8_t, 8> block{};
    // The cast wraps modulo 256: block 7 starts at 7 * 37 = 259, which becomes 3.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(n * 37 + i);
    const BigInt c = encrypt_block(random, block, key.modulus.get(), basis);
    ASSERT_TRUE(bounds.header_possible(header_of(c.get())) && bounds.value_possible(c.get()))
        << to_decimal(c.get());
  }
  const mpz_class high = (mpz_class(1) << 80) - 1;
  const mpz_class low = -(mpz_class(1) << 80) + 256;
  // Bit i of the pattern picks the end for value i, so the 256 patterns cover each mix of the two:
  // pattern 5 (binary 101) sets values 0 and 2 high and the other six low.
  for (int pattern = 0; pattern < 256; ++pattern) {
    std::vector<BigInt> values;
    values.reserve(8);
    for (int i = 0; i < 8; ++i)
      values.push_back(testing::from_mpz((pattern >> i & 1) ? high : low));
    const BigInt c = crt_final(values, basis, key.modulus.get());
    ASSERT_TRUE(bounds.header_possible(header_of(c.get())) && bounds.value_possible(c.get()))
        << pattern;
  }
}

// The bounds' own edges, and headers that encrypt never writes.
TEST(CiphertextBoundsTest, TheEdgesAreThoseOfTheCrtStep) {
  const Key key = testing::fixture_key();
  const CiphertextBounds bounds(key.modulus.get());
  const mpz_class m = testing::to_mpz(key.modulus);
  // The accepted edges, m / 2 and 1 - m, stand beside their refused neighbours, m / 2 + 1 and -m,
  // so a limit off by one in either direction fails.
  const struct {
    mpz_class value;
    bool possible;
  } values[] = {{0, true},     {m / 2, true}, {m / 2 + 1, false},
                {1 - m, true}, {-m, false},   {m, false}};
  for (const auto& v : values) {
    EXPECT_EQ(bounds.value_possible(v.value.get_mpz_t()), v.possible) << v.value.get_str();
  }
  const std::uint32_t modulus_bytes =
      static_cast<std::uint32_t>(mpz_sizeinbase(m.get_mpz_t(), 256));
  // The last three headers are short enough for the key, so only their sign byte can get them
  // refused.
  const struct {
    RecordHeader header;
    bool possible;
  } headers[] = {
      {{0, false, NON_NEGATIVE_SIGN}, true},
      {{modulus_bytes, true, NEGATIVE_SIGN}, true},
      {{modulus_bytes + 1, true, NEGATIVE_SIGN}, false},
      {{0, false, 0x00}, false},
      {{1, false, 0x02}, false},
      {{1, false, 0xFE}, false},
  };
  for (const auto& h : headers) {
    EXPECT_EQ(bounds.header_possible(h.header), h.possible)
        << h.header.length << " " << int{h.header.sign};
  }
}

}  // namespace
}  // namespace vandrel
