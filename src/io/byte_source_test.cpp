/*
 * Tests the loops of ByteSource and read_to_end against sources held in memory. TricklingSource
 * makes every second read fail with EINTR and the others give at most one byte, which drives the
 * retry and short-read paths; the limit test uses a MemorySource instead.
 */
#include "io/byte_source.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "io/memory_stream.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::Bytes;
using testing::bytes_of;

// Serves one byte per read, and an interruption before each byte.
class TricklingSource final : public ByteSource {
 public:
  explicit TricklingSource(Bytes bytes) : bytes_(bytes.begin(), bytes.end()) {}

  Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
    interrupted_ = !interrupted_;
    if (interrupted_) return IoError::from_os(EINTR);
    if (bytes_.empty() || buffer.empty()) return std::size_t{0};
    buffer[0] = bytes_.front();
    bytes_.pop_front();
    return std::size_t{1};
  }
  Result<bool> at_end() override { return bytes_.empty(); }

 private:
  std::deque<std::uint8_t> bytes_;
  bool interrupted_ = false;
};

TEST(ByteSourceTest, ReadExactRetriesInterruptionsAndCollectsShortReads) {
  TricklingSource source(bytes_of("abcdefgh"));
  Bytes first(5);
  ASSERT_TRUE(source.read_exact(first).ok());
  EXPECT_EQ(first, bytes_of("abcde"));
  // Only fgh is left of the 8 bytes: they are consumed, and the request for 5 ends in the error.
  Bytes rest(5);
  Result<void> short_read = source.read_exact(rest);
  ASSERT_FALSE(short_read.ok());
  EXPECT_EQ(short_read.error(), unexpected_end_error());
  EXPECT_TRUE(source.at_end().value());
}

TEST(ByteSourceTest, ReadToEndStopsOneByteAfterItsLimit) {
  const Bytes input(20000, 7);
  // The limits sit around the 8192-byte chunk and the input's length: 8191 asks for exactly one
  // chunk, 8192 for one byte more, and from 19999 on the whole input of 20000 comes back.
  for (const std::size_t limit : {0UL, 1UL, 8191UL, 8192UL, 19999UL, 20000UL, 50000UL}) {
    SCOPED_TRACE(limit);
    MemorySource source(input);
    Result<Bytes> read = read_to_end(source, limit);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value().size(), std::min(limit + 1, input.size()));
  }
}

}  // namespace
}  // namespace vandrel
