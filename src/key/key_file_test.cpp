/*
 * Checks the key file format through write_key_file and read_key_file, using a generated fixture
 * and files built by hand. The helpers records_of and key_file_around build a payload and wrap it,
 * so a test can choose the number and values of the records freely. The cases separate three
 * outcomes of a read: a key, a returned error, and the fatal path, whose message is captured by
 * fatal_message.
 */
#include "key/key_file.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "io/memory_stream.hpp"
#include "key/base64.hpp"
#include "record/integer_record.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::Bytes;
using testing::bytes_of;
using testing::fatal_message;
using testing::fixture_key_file;
using testing::to_mpz;

Bytes records_of(const std::vector<mpz_class>& values) {
  MemorySink sink;
  for (const mpz_class& value : values) EXPECT_TRUE(write_integer(value.get_mpz_t(), sink).ok());
  return sink.bytes();
}

// Wraps a payload as write_key_file would, but takes any bytes, so files with too few, too many or
// out-of-range records can be made.
Bytes key_file_around(const Bytes& payload) {
  Bytes file = bytes_of(KEY_HEADER);
  const std::string text = base64_encode(payload);
  file.insert(file.end(), text.begin(), text.end());
  const Bytes trailer = bytes_of(KEY_TRAILER);
  file.insert(file.end(), trailer.begin(), trailer.end());
  return file;
}

Result<Key> read(const Bytes& file) {
  MemorySource source(file);
  return read_key_file(source);
}

std::vector<mpz_class> primes_of(const Key& key) {
  std::vector<mpz_class> primes;
  for (const BigInt& prime : key.primes) primes.push_back(to_mpz(prime));
  return primes;
}

TEST(KeyFileTest, AGeneratedKeyFileHasItsFixedShape) {
  const Bytes& file = fixture_key_file();
  // The payload has 268 bytes, one more than a multiple of three, which is why the text of a
  // generated key ends in "==".
  ASSERT_EQ(file.size(), 400U);
  const std::string text(file.begin(), file.end());
  EXPECT_TRUE(text.starts_with("-----BEGIN KEY-----\nGwAAAA"));
  EXPECT_TRUE(text.ends_with("AAAB0wEAAAABUA==\n------END KEY------"));
}

TEST(KeyFileTest, WritingAndReadingGiveTheSameKey) {
  // The values cover a negative number, zero and one of several bytes. The zero makes the modulus
  // that the reader computes 0, whatever the other seven are.
  Key key = testing::key_of({-7, 0, 3, 5, 1 << 20, 11, 13, 17});
  key.prime_bits = 4294967295U;
  key.slot_bits = 0;
  MemorySink sink;
  ASSERT_TRUE(write_key_file(key, sink).ok());
  Result<Key> back = read(sink.bytes());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(primes_of(back.value()), primes_of(key));
  EXPECT_EQ(to_mpz(back.value().modulus), 0);
  EXPECT_EQ(back.value().prime_bits, 4294967295U);
  EXPECT_EQ(back.value().slot_bits, 0U);
}

TEST(KeyFileTest, AcceptsVariantsThatReadLikeTheOriginal) {
  const Bytes& original = fixture_key_file();
  const Key expected = read(original).value();

  Bytes other_ends = original;
  // Only the 20 bytes at each end change. The reader cuts them off by count, so their content has
  // no effect on the key.
  std::fill(other_ends.begin(), other_ends.begin() + 20, 'x');
  std::fill(other_ends.end() - 20, other_ends.end(), '\0');
  Bytes unpadded = original;
  // The trailer takes the last 20 bytes, so the two before it are the padding. The text shrinks
  // from 360 to 358 characters, 4 * 89 + 2, a length the decoder accepts without padding.
  unpadded.erase(unpadded.end() - 22, unpadded.end() - 20);  // the "==" before the trailer
  // The records 99 and -1 follow slot_bits. The reader stops after ten records, so even a value
  // that would be refused as a parameter does no harm here.
  Bytes extra_records = key_file_around(records_of(
      {to_mpz(expected.primes[0]), to_mpz(expected.primes[1]), to_mpz(expected.primes[2]),
       to_mpz(expected.primes[3]), to_mpz(expected.primes[4]), to_mpz(expected.primes[5]),
       to_mpz(expected.primes[6]), to_mpz(expected.primes[7]), 211, 80, 99, -1}));

  const struct {
    const char* name;
    const Bytes& file;
  } cases[] = {
      {"other header and trailer", other_ends},
      {"no padding", unpadded},
      {"extra records", extra_records},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Key> key = read(c.file);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(primes_of(key.value()), primes_of(expected));
    EXPECT_EQ(to_mpz(key.value().modulus), to_mpz(expected.modulus));
    EXPECT_EQ(key.value().prime_bits, 211U);
    EXPECT_EQ(key.value().slot_bits, 80U);
  }
}

TEST(KeyFileTest, MalformedContentIsFatal) {
  const Bytes& original = fixture_key_file();
  Bytes line_feed = original;
  // One extra byte at the end shifts the 20-byte cut, so the trailer's own line feed falls into
  // the Base64 text, right behind its 360 characters.
  line_feed.push_back('\n');
  std::string crlf_text(original.begin(), original.end());
  // The first replacement lengthens the header to 21 bytes, so its line feed becomes offset 0 of
  // the text. The second leaves a carriage return at the text's end. That makes 362 characters, 4
  // * 90 + 2, so the length passes and the scan reports the line feed first.
  crlf_text.replace(crlf_text.find('\n'), 1, "\r\n");
  crlf_text.replace(crlf_text.rfind('\n'), 1, "\r\n");
  const std::vector<mpz_class> eight = {2, 3, 5, 7, 11, 13, 17, 19};
  // Appends the ninth and later records to eight valid ones, so that a failure can come only from
  // the tail.
  auto with = [&](std::vector<mpz_class> tail) {
    std::vector<mpz_class> values = eight;
    values.insert(values.end(), tail.begin(), tail.end());
    return key_file_around(records_of(values));
  };
  const Bytes seven_primes = key_file_around(records_of({2, 3, 5, 7, 11, 13, 17}));

  // The sizes 39 and 40 stand on either side of the minimum. At 40 bytes nothing is left between
  // the two ends, so the text is empty, decodes to no bytes, and the first prime record is the one
  // missing. The diagnostic is matched as a part of the message, not the whole.
  const struct {
    const char* name;
    Bytes file;
    const char* diagnostic;
  } cases[] = {
      {"empty", {}, "fewer than 40 bytes"},
      {"19 bytes", Bytes(19, 'A'), "fewer than 40 bytes"},
      {"20 bytes", Bytes(20, 'A'), "fewer than 40 bytes"},
      {"39 bytes", Bytes(39, 'A'), "fewer than 40 bytes"},
      {"40 bytes", Bytes(40, 'A'), "fewer than 8 prime records"},
      {"line feed appended", line_feed, "Invalid byte 10, offset 360."},
      {"CRLF line ends", bytes_of(crlf_text), "Invalid byte 10, offset 0."},
      {"seven primes", seven_primes, "failed to fill whole buffer"},
      {"ninth is -1", with({-1, 80}), "outside 32 bits: -1"},
      {"ninth is 2^32", with({mpz_class("4294967296"), 80}), "outside 32 bits: 4294967296"},
      {"tenth is -5", with({211, -5}), "outside 32 bits: -5"},
      {"larger than any key file", Bytes(KEY_FILE_SIZE_LIMIT + 1, 'A'), "too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = fatal_message([&] { static_cast<void>(read(c.file)); });
    EXPECT_NE(message.find(c.diagnostic), std::string::npos) << message;
  }
}

TEST(KeyFileTest, AMissingParameterIsReturnedAsTheUnexpectedEnd) {
  // Eight records leave the ninth missing and nine leave the tenth; both must give the same
  // returned error, not the fatal path.
  const std::vector<std::vector<mpz_class>> payloads = {
      {2, 3, 5, 7, 11, 13, 17, 19},
      {2, 3, 5, 7, 11, 13, 17, 19, 211},
      // The missing tenth record decides before the out-of-range ninth.
      {2, 3, 5, 7, 11, 13, 17, 19, -1},
  };
  for (const auto& payload : payloads) {
    SCOPED_TRACE(payload.size());
    Result<Key> key = read(key_file_around(records_of(payload)));
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error(), unexpected_end_error());
  }
}

TEST(KeyFileTest, AcceptsAnyIntegersAsPrimesAndTheParameterLimits) {
  // 0 and 4294967295 are the smallest and largest parameters that fit 32 bits, and both are
  // accepted.
  Result<Key> key =
      read(key_file_around(records_of({-3, 0, 5, 7, 11, 13, 17, 19, 0, mpz_class("4294967295")})));
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(to_mpz(key.value().primes[0]), -3);
  EXPECT_EQ(to_mpz(key.value().modulus), 0);
  EXPECT_EQ(key.value().prime_bits, 0U);
  EXPECT_EQ(key.value().slot_bits, 4294967295U);
}

// The limit itself is allowed; one byte more is fatal. Without the 40 bytes at the ends, 1048536
// characters remain, a multiple of four, so the text needs no padding.
TEST(KeyFileTest, AFileAtTheSizeLimitIsStillDecoded) {
  // 1 MiB of "A" minus the two ends is Base64 of zero bytes: eight zero records and more.
  Result<Key> key = read(Bytes(KEY_FILE_SIZE_LIMIT, 'A'));
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(to_mpz(key.value().modulus), 0);
}

}  // namespace
}  // namespace vandrel
