// The chunked, multi-threaded encrypt and decrypt against the record-by-record loop on one thread:
// the same seed gives the same bytes, and a cut ciphertext the same output and the same error,
// for lengths around every boundary the chunks have.
#include <gtest/gtest.h>
#include <unistd.h>

#include "cipher/block.hpp"
#include "cipher/block_codec.hpp"
#include "commands/decrypt_command.hpp"
#include "commands/encrypt_command.hpp"
#include "io/memory_stream.hpp"
#include "record/integer_record.hpp"
#include "stream/decrypt_loop.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::Bytes;

constexpr PipelineShape ONE_THREAD{.threads = 1};
constexpr std::size_t CHUNK_BLOCKS = 4;

// Small chunks, so that short inputs cross many chunk boundaries; workers from the second chunk.
// The workers' memory is left at its default, which allows three workers of these chunks.
const struct {
  const char* name;
  PipelineShape shape;
} SHAPES[] = {
    {"two threads", {.threads = 2, .serial_bytes = 1, .chunk_blocks = CHUNK_BLOCKS}},
    {"four threads, one chunk in flight each",
     {.threads = 4, .serial_bytes = 1, .chunk_blocks = CHUNK_BLOCKS, .chunks_per_thread = 1}},
    {"chunks capped by bytes to one record", {.threads = 2, .serial_bytes = 1, .chunk_bytes = 1}},
    {"workers from the first chunk", {.threads = 2, .serial_bytes = 0, .chunk_blocks = 3}},
    // Reads of a whole chunk's bytes, which take long records and what follows them in one.
    {"chunks at their usual size", {.threads = 2, .serial_bytes = 0}},
    // More threads. decrypt reads a file by position on every shape, in pieces of a few records,
    // and a stream in order, split on the command's thread.
    {"five threads", {.threads = 5, .serial_bytes = 1, .chunk_blocks = CHUNK_BLOCKS}},
    {"twelve threads", {.threads = 12, .serial_bytes = 1, .chunk_blocks = CHUNK_BLOCKS}},
};

class ChunkedThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::write_file(key, testing::fixture_key_file()); }

  Bytes encrypted(const Bytes& plaintext, const PipelineShape& shape) {
    testing::write_file(dir.path("plain"), plaintext);
    EXPECT_TRUE(
        encrypt_file(dir.path("plain"), dir.path("cipher"), key, testing::seed_source(77), shape)
            .ok());
    return testing::read_file(dir.path("cipher"));
  }

  // Decrypts `ciphertext` into a fresh OUTPUT: what it holds then, and the error if any.
  std::pair<Bytes, std::optional<IoError>> decrypted(const Bytes& ciphertext,
                                                     const PipelineShape& shape) {
    testing::write_file(dir.path("given"), ciphertext);
    dir.remove(dir.path("back"));
    const Result<void> result = decrypt_file(dir.path("given"), dir.path("back"), key, shape);
    std::optional<IoError> error;
    if (!result.ok()) error = result.error();
    return {testing::read_file(dir.path("back")), error};
  }

  // The same from a stream in memory, which is read in order (a file is read by position): the
  // blocks written before the error too, and the error.
  static std::pair<Bytes, std::optional<IoError>> decrypted_in_order(const Bytes& ciphertext,
                                                                     const PipelineShape& shape) {
    MemorySource source(ciphertext);
    MemorySink sink;
    BlockDecryptor decryptor(testing::fixture_key().primes);
    const Result<void> result = decrypt_loop(source, sink, decryptor, std::nullopt, shape);
    std::optional<IoError> error;
    if (!result.ok()) error = result.error();
    return {sink.bytes(), error};
  }

  // `ciphertext` cut at each of `cuts` decrypts on every shape of SHAPES to the bytes and the
  // error it decrypts to record by record, from a file and from a stream read in order.
  void expect_cuts_decrypt_alike(const Bytes& ciphertext, const std::vector<std::size_t>& cuts) {
    for (const std::size_t cut : cuts) {
      const Bytes shortened(ciphertext.begin(), ciphertext.begin() + static_cast<long>(cut));
      const auto [expected, expected_error] = decrypted(shortened, ONE_THREAD);
      const auto [streamed, streamed_error] = decrypted_in_order(shortened, ONE_THREAD);
      for (const auto& p : SHAPES) {
        SCOPED_TRACE(std::string(p.name) + ", cut at " + std::to_string(cut));
        const auto [back, error] = decrypted(shortened, p.shape);
        EXPECT_EQ(back, expected);
        EXPECT_EQ(error, expected_error);
        const auto [in_order, in_order_error] = decrypted_in_order(shortened, p.shape);
        EXPECT_EQ(in_order, streamed);
        EXPECT_EQ(in_order_error, streamed_error);
      }
    }
  }

  testing::TempDir dir;
  const std::string key = dir.path("k.key");
};

TEST_F(ChunkedThreadsTest, TheSameSeedGivesTheSameCiphertextWhateverTheThreads) {
  const std::size_t chunk = CHUNK_BLOCKS * BLOCK_SIZE;
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8},
                                   std::size_t{9}, chunk - BLOCK_SIZE, chunk - 1, chunk, chunk + 1,
                                   chunk + BLOCK_SIZE, 5 * chunk + 3, std::size_t{4099}}) {
    Bytes plaintext(length);
    for (std::size_t i = 0; i < length; ++i) plaintext[i] = static_cast<std::uint8_t>(i * 29 + 3);
    const Bytes expected = encrypted(plaintext, ONE_THREAD);
    for (const auto& p : SHAPES) {
      SCOPED_TRACE(std::string(p.name) + ", " + std::to_string(length) + " bytes");
      EXPECT_EQ(encrypted(plaintext, p.shape), expected);
      const auto [back, error] = decrypted(expected, p.shape);
      EXPECT_FALSE(error.has_value());
      EXPECT_EQ(back, plaintext);
    }
  }
}

TEST_F(ChunkedThreadsTest, ACutCiphertextGivesTheSameOutputAndError) {
  Bytes plaintext(40 * BLOCK_SIZE + 5);  // 41 records: several chunks of 4 or 3
  for (std::size_t i = 0; i < plaintext.size(); ++i) plaintext[i] = static_cast<std::uint8_t>(i);
  const Bytes ciphertext = encrypted(plaintext, ONE_THREAD);
  const std::vector<std::size_t> ends = testing::record_ends(ciphertext);
  ASSERT_EQ(ends.size(), 41U);
  // Inside the first record, in the first, a middle and the last chunk; and at a boundary.
  expect_cuts_decrypt_alike(ciphertext, {std::size_t{3}, ends[1] + 100, ends[18] + 2, ends[39] + 7,
                                         ends[40] - 1, ends[20]});
}

// Records that encrypt never writes, but the format allows: zero, negative, with high zero bytes,
// and long ones (read piece by piece) before, between and after the others, cut anywhere.
TEST_F(ChunkedThreadsTest, RecordsOfEveryLengthGiveTheSameOutputAndError) {
  const std::size_t long_length = std::size_t{WHOLE_MAGNITUDE_BYTES} + 3;
  Bytes ciphertext;
  std::vector<std::size_t> long_starts;
  const auto add = [&](const Bytes& record) {
    ciphertext.insert(ciphertext.end(), record.begin(), record.end());
  };
  const auto add_long = [&](int sign) {
    long_starts.push_back(ciphertext.size());
    add(testing::record_of(testing::value_of_length(long_length, sign)));
  };
  add_long(1);
  for (std::size_t i = 0; i < 9; ++i) {
    add(testing::record_of(testing::value_of_length(1 + i * 25, i % 2 == 0 ? 1 : -1)));
  }
  add({0, 0, 0, 0, 0});                       // zero, sign byte 0
  add({3, 0, 0, 0, 0xFF, 0x80, 0x00, 0x00});  // -128, two high zero bytes
  add_long(-1);
  add_long(1);
  add(testing::record_of(testing::value_of_length(WHOLE_MAGNITUDE_BYTES, 1)));  // the longest whole
  for (int i = 0; i < 7; ++i) add(testing::record_of(testing::value_of_length(27, 1)));
  add_long(1);

  std::vector<std::size_t> cuts{ciphertext.size()};
  for (const std::size_t start : long_starts) {
    for (const std::size_t offset :
         {std::size_t{0}, std::size_t{2}, std::size_t{5}, std::size_t{6}, long_length + 4}) {
      cuts.push_back(start + offset);
    }
  }
  for (const std::size_t end : testing::record_ends(ciphertext)) {
    cuts.push_back(end);
    cuts.push_back(end - 1);
  }
  expect_cuts_decrypt_alike(ciphertext, cuts);
}

}  // namespace
}  // namespace vandrel
