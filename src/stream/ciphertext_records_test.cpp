/*
 * Feeds encoded records through a memory source into the streamed decryption of long records. One
 * test compares its blocks with those of the reference, which works on the whole integer; the
 * other fixes which failure comes first when a prime is zero. In both, the header must be read
 * before decrypt_long_record is called, since that starts at the first magnitude byte.
 */
#include "stream/ciphertext_records.hpp"

#include <gtest/gtest.h>

#include "cipher/block_reference.hpp"
#include "io/memory_stream.hpp"
#include "record/integer_record.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::Bytes;
using testing::from_mpz;

// The streamed reduction against the reference, which holds the whole integer, for lengths
// around the pieces it reads, both signs, and keys of every kind the reader accepts.
TEST(LongRecordTest, GivesTheReferenceBlock) {
  std::vector<Key> keys;
  keys.push_back(testing::fixture_key());
  keys.push_back(testing::key_of({1031, 1033, 1039, 1049, 1051, 1061, 1063, 1069}));
  // Negative primes, very small ones and 1 << 30 share one key, so the reduction is tried on
  // divisors of either sign and very different sizes.
  keys.push_back(testing::key_of({-1031, 2, 3, 5, 7, 1 << 30, 13, -1}));
  for (const Key& key : keys) {
    // The first length leaves a last piece of a single byte, the second ends exactly on a piece's
    // edge, and the third runs on past three full pieces.
    for (const std::size_t length :
         {std::size_t{WHOLE_MAGNITUDE_BYTES} + 1, std::size_t{2} * WHOLE_MAGNITUDE_BYTES,
          std::size_t{3} * WHOLE_MAGNITUDE_BYTES + 12345}) {
      for (const int sign : {1, -1}) {
        SCOPED_TRACE(std::to_string(length) + (sign < 0 ? " negative" : ""));
        const mpz_class value = testing::value_of_length(length, sign);
        const Bytes record = testing::record_of(value);
        MemorySource source(record);
        const Result<RecordHeader> header = read_record_header(source);
        ASSERT_TRUE(header.ok());
        const Result<Block> block = decrypt_long_record(source, header.value(), key.primes);
        ASSERT_TRUE(block.ok());
        // The reference receives a signed integer, whereas the streamed path adds up the magnitude
        // alone and applies the header's sign at the end.
        const std::vector<std::uint8_t> expected = decrypt_block(value.get_mpz_t(), key.primes);
        EXPECT_EQ(std::vector<std::uint8_t>(block.value().begin(), block.value().end()), expected);
      }
    }
  }
}

TEST(LongRecordTest, AZeroPrimeIsFatalOnceTheRecordIsRead) {
  const Key key = testing::key_of({3, 5, 7, 11, 13, 17, 0, 19});
  const Bytes record = testing::record_of(testing::value_of_length(WHOLE_MAGNITUDE_BYTES + 5, 1));
  MemorySource whole(record);
  const Result<RecordHeader> header = read_record_header(whole);
  ASSERT_TRUE(header.ok());
  EXPECT_NE(testing::fatal_message([&] {
              static_cast<void>(decrypt_long_record(whole, header.value(), key.primes));
            }).find("division by zero"),
            std::string::npos);
  // Cut, it is the read error that counts, as for a record held whole.
  const Bytes cut(record.begin(), record.end() - 1);
  // A second source is needed because the first has been read. Only the last byte is missing, so
  // the header still parses and the failure comes from the magnitude, before the block is asked
  // for and the zero prime matters.
  MemorySource source(cut);
  ASSERT_TRUE(read_record_header(source).ok());
  const Result<Block> block = decrypt_long_record(source, header.value(), key.primes);
  ASSERT_FALSE(block.ok());
  EXPECT_EQ(block.error(), unexpected_end_error());
}

}  // namespace
}  // namespace vandrel
