#include "stream/decrypt_loop.hpp"

#include <gtest/gtest.h>

#include "cipher/block_reference.hpp"
#include "io/memory_stream.hpp"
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
  const Result<void> result = decrypt_stream(source, plaintext, decryptor);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), unexpected_end_error());
  EXPECT_EQ(plaintext.bytes(),
            decrypt_block(mpz_class(0x4142434445464748L).get_mpz_t(), key.primes));
}

}  // namespace
}  // namespace vandrel
