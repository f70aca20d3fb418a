#include "stream/decrypt_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cipher/block_codec.hpp"
#include "cipher/block_reference.hpp"
#include "io/memory_stream.hpp"
#include "random/random_state.hpp"
#include "record/integer_record.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::Bytes;

// A long record cut off: the blocks before it are written, then the read error.
TEST(DecryptLoopTest, ALongRecordCutIsTheUnexpectedEndAfterTheBlocksBefore) {
  const Key key = testing::fixture_key();
  Bytes ciphertext = testing::record_of(mpz_class(0x4142434445464748L));
  const Bytes long_record =
      testing::record_of(testing::value_of_length(std::size_t{WHOLE_MAGNITUDE_BYTES} * 2, 1));
  ciphertext.insert(ciphertext.end(), long_record.begin(), long_record.end() - 100);
  MemorySource source(ciphertext);
  MemorySink plaintext;
  BlockDecryptor decryptor(key.primes);
  const Result<void> result = decrypt_serial(source, plaintext, decryptor);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), unexpected_end_error());
  EXPECT_EQ(plaintext.bytes(),
            decrypt_block(mpz_class(0x4142434445464748L).get_mpz_t(), key.primes));
}

// What an encrypt stopped at any moment leaves in a regular file: the records up to where its
// last write got (a kill can cut a write anywhere, on a record boundary too), then the zeros that
// the writer keeps past them, longer than any record. However long the zeros, it never decrypts.
TEST(DecryptLoopTest, RecordsCutAnywhereAndFollowedByZerosNeverDecrypt) {
  const Key key = testing::fixture_key();
  BlockEncryptor encryptor(key);
  RandomState random(5);
  Bytes ciphertext;
  BigInt record;
  Block block{};
  std::size_t longest = 0;
  for (std::size_t n = 0; n < 40; ++n) {
    for (std::size_t i = 0; i < BLOCK_SIZE; ++i) block[i] = static_cast<std::uint8_t>(n * 8 + i);
    if (n == 39) block = {1, 2, 3, 0x80, 0, 0, 0, 0};  // the fill block
    encryptor.encrypt(random, block, record);
    const std::size_t start = ciphertext.size();
    append_integer(record.get(), ciphertext);
    longest = std::max(longest, ciphertext.size() - start);
  }
  std::vector<std::size_t> cuts;
  for (const std::size_t end : testing::record_ends(ciphertext)) {
    for (const std::size_t back : {0UL, 1UL, 2UL, 4UL, 5UL, 6UL, 100UL}) {
      if (end >= back) cuts.push_back(end - back);
    }
  }
  for (std::size_t c = 0; c < cuts.size(); ++c) {
    const std::size_t cut = cuts[c];
    // A tail of the writer's usual length (a MiB and more) for a few of the cuts: it is slow.
    const std::size_t most = c % 25 == 0 ? std::size_t{1} << 20 : longest + 5;
    for (const std::size_t zeros : {longest + 1, longest + 2, most}) {
      SCOPED_TRACE("cut at " + std::to_string(cut) + ", " + std::to_string(zeros) + " zeros");
      Bytes left(ciphertext.begin(), ciphertext.begin() + static_cast<long>(cut));
      left.resize(cut + zeros);
      MemorySource source(left);
      MemorySink plaintext;
      BlockDecryptor decryptor(key.primes);
      EXPECT_FALSE(decrypt_serial(source, plaintext, decryptor).ok());
    }
  }
}

}  // namespace
}  // namespace vandrel
