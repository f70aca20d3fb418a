/*
 * Checks the record format in both directions through memory streams. Hex text becomes bytes, is
 * read into an integer and compared as a GMP value, and values are written back and compared as
 * hex, so reader and writer are each held to fixed bytes and not only to each other. Other tests
 * cut the input short, pass the size at which reading goes piece by piece, and build records
 * straight from limbs. The test of a huge declared length lowers a limit of its whole process and
 * therefore runs in a child.
 */
#include "record/integer_record.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>

#include "io/memory_stream.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::Bytes;
using testing::from_hex;
using testing::to_hex;
using testing::to_mpz;

Bytes written(const mpz_class& value) {
  MemorySink sink;
  EXPECT_TRUE(write_integer(value.get_mpz_t(), sink).ok());
  return sink.bytes();
}

TEST(IntegerRecordTest, WritesAndReadsTheWorkedExamples) {
  // The sign has its own byte, so 255 and 65535 need no extra magnitude byte although their top
  // bit is set. -300 has the magnitude 0x012c, written 2c 01 after the sign ff. -2^64 takes nine
  // bytes, one more than a 64-bit limb holds.
  const struct {
    const char* value;
    const char* record;
  } cases[] = {
      {"211", "01 00 00 00 01 d3"},
      {"80", "01 00 00 00 01 50"},
      {"-1", "01 00 00 00 ff 01"},
      {"0", "00 00 00 00 01"},
      {"256", "02 00 00 00 01 00 01"},
      {"-300", "02 00 00 00 ff 2c 01"},
      {"4294967296", "05 00 00 00 01 00 00 00 00 01"},
      {"255", "01 00 00 00 01 ff"},
      {"65535", "02 00 00 00 01 ff ff"},
      {"-18446744073709551616", "09 00 00 00 ff 00 00 00 00 00 00 00 00 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const mpz_class value(c.value);
    EXPECT_EQ(to_hex(written(value)), c.record);
    const Bytes record = from_hex(c.record);
    MemorySource source(record);
    Result<BigInt> read = read_integer(source);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(to_mpz(read.value()), value);
    // The reader must stop exactly at the record's end, or the next record in a stream would be
    // read from the wrong place.
    EXPECT_EQ(source.position(), record.size());
  }
}

TEST(IntegerRecordTest, ReadsTolerantFormsAndRewritesThemMinimally) {
  // Signs 00, 02 and fe all read as non-negative. The ten-byte form of -300 fills two limbs of
  // which the upper is zero, so the integer has to be normalised before it is written again in two
  // bytes.
  const struct {
    const char* record;
    const char* value;
    const char* rewritten;
  } cases[] = {
      {"01 00 00 00 00 d3", "211", "01 00 00 00 01 d3"},
      {"01 00 00 00 02 d3", "211", "01 00 00 00 01 d3"},
      {"01 00 00 00 fe d3", "211", "01 00 00 00 01 d3"},
      {"00 00 00 00 ff", "0", "00 00 00 00 01"},
      {"02 00 00 00 01 d3 00", "211", "01 00 00 00 01 d3"},
      {"0a 00 00 00 ff 2c 01 00 00 00 00 00 00 00 00", "-300", "02 00 00 00 ff 2c 01"},
      {"03 00 00 00 ff 00 00 00", "0", "00 00 00 00 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    const Bytes record = from_hex(c.record);
    MemorySource source(record);
    Result<BigInt> read = read_integer(source);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(to_mpz(read.value()), mpz_class(c.value));
    EXPECT_EQ(to_hex(written(to_mpz(read.value()))), c.rewritten);
  }
}

TEST(IntegerRecordTest, EveryProperPrefixOfARecordIsTheUnexpectedEnd) {
  const Bytes record = from_hex("03 00 00 00 ff 01 02 03");
  // Lengths 0 to 4 break off in the header, 5 leaves a whole header with no magnitude, and 6 and 7
  // break off in the magnitude.
  for (std::size_t length = 0; length < record.size(); ++length) {
    SCOPED_TRACE(length);
    const Bytes prefix(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(length));
    MemorySource source(prefix);
    Result<BigInt> read = read_integer(source);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), unexpected_end_error());
    EXPECT_EQ(source.position(), length);  // what was there is consumed
  }
}

TEST(IntegerRecordTest, ReadsConsecutiveRecordsThenEnds) {
  const Bytes stream = from_hex("01 00 00 00 01 d3  01 00 00 00 ff 01");
  MemorySource source(stream);
  BigInt value;
  ASSERT_TRUE(read_integer_into(source, value).ok());
  EXPECT_EQ(to_mpz(value), 211);
  // The same integer is reused, so -1 must fully replace 211, sign included.
  ASSERT_TRUE(read_integer_into(source, value).ok());
  EXPECT_EQ(to_mpz(value), -1);
  // An input that ends between two records gives the same error as one cut inside a record.
  Result<void> third = read_integer_into(source, value);
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error(), unexpected_end_error());
}

// The magnitudes take 211, 70000 and 200001 bytes. The first is read whole; the second arrives as
// 65536 + 4464 bytes, and the third as three pieces of 65536 and one of 3393.
TEST(IntegerRecordTest, LargeValuesRoundTrip) {
  // Beyond the direct-read size, so the piecewise path is taken too.
  for (const unsigned bits : {1688U, 8U * 70000U, 8U * 200000U + 3U}) {
    SCOPED_TRACE(bits);
    mpz_class value = 1;
    value <<= bits - 1;
    value += 12345;
    for (const mpz_class& signed_value : {mpz_class(value), mpz_class(-value)}) {
      const Bytes record = written(signed_value);
      ASSERT_EQ(record.size(), 5 + (bits + 7) / 8);
      MemorySource source(record);
      Result<BigInt> read = read_integer(source);
      ASSERT_TRUE(read.ok());
      EXPECT_EQ(to_mpz(read.value()), signed_value);
    }
  }
}

// AddressSanitizer reserves far more address space than the cap below allows.
#ifndef VANDREL_UNDER_ASAN
// Reads a record that declares 4 GiB of magnitude from a 10-byte input, with the address space
// capped at 256 MiB: reserving the declared size would fail and end the process abnormally.
void read_huge_record_under_a_memory_cap() {
  const rlimit cap{256U << 20, 256U << 20};
  // The limit holds for the whole process and, with the hard limit lowered too, an unprivileged
  // process cannot raise it again, so this function belongs in a child process.
  setrlimit(RLIMIT_AS, &cap);
  const Bytes record = from_hex("ff ff ff ff 01 01 02 03 04 05");
  MemorySource source(record);
  Result<BigInt> read = read_integer(source);
  // The exit code is the only result the parent sees: 0 for the unexpected-end error, 1 for any
  // other outcome.
  std::exit(!read.ok() && read.error() == unexpected_end_error() ? 0 : 1);
}

// A record made from limbs, as encrypt's workers make them, is the record of the integer: high
// zero limbs, a top limb of every byte width, zero with either sign, and negative values.
TEST(IntegerRecordTest, RecordsFromLimbsAreThoseOfTheInteger) {
  // In {7, 0x00FF'FFFF'FFFF'FFFF, 0} the high zero limb is dropped and the next has 56 bits, so
  // the length is 8 + 7 = 15 bytes.
  const std::vector<std::vector<mp_limb_t>> magnitudes = {
      {},
      {0},
      {0, 0, 0},
      {1},
      {0xFF},
      {0x100},
      {0, 1},
      {5, 0, 0},
      {~mp_limb_t{0}, ~mp_limb_t{0}},
      {7, 0x00FF'FFFF'FFFF'FFFF, 0},
      {1, 2, 3, 0x0100'0000'0000'0000},
  };
  for (const std::vector<mp_limb_t>& limbs : magnitudes) {
    for (const bool negative : {false, true}) {
      mpz_class value;
      mpz_import(value.get_mpz_t(), limbs.size(), -1, sizeof(mp_limb_t), 0, 0, limbs.data());
      // Negating zero leaves zero, while encode_record is still told `negative`; the records agree
      // only if it ignores the flag for a zero magnitude.
      if (negative) value = -value;
      SCOPED_TRACE(value.get_str(16));
      std::vector<std::uint8_t> from_limbs;
      const std::size_t end = append_record(encode_record(limbs, negative), from_limbs);
      EXPECT_EQ(end, from_limbs.size());
      std::vector<std::uint8_t> from_integer;
      append_integer(value.get_mpz_t(), from_integer);
      EXPECT_EQ(from_limbs, from_integer);
      EXPECT_EQ(from_limbs, written(value));
    }
  }
}

TEST(IntegerRecordDeathTest, AHugeDeclaredLengthReservesNoMemoryForIt) {
  // EXPECT_EXIT runs the call in a child process, so neither the memory cap nor the exit touches
  // the other tests. The empty pattern accepts any error output.
  EXPECT_EXIT(read_huge_record_under_a_memory_cap(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace vandrel
