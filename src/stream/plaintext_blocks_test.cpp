#include "stream/plaintext_blocks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cipher/fill.hpp"
#include "io/memory_stream.hpp"

namespace vandrel {
namespace {

// A stream that hands out at most `most` bytes a read, as a pipe may.
class TrickleSource final : public ByteSource {
 public:
  TrickleSource(std::span<const std::uint8_t> bytes, std::size_t most)
      : inner_(bytes), most_(most) {}
  Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
    return inner_.read_some(buffer.first(std::min(buffer.size(), most_)));
  }
  Result<bool> at_end() override { return inner_.at_end(); }

 private:
  MemorySource inner_;
  std::size_t most_;
};

// The blocks of `plaintext`: its whole blocks, then the fill block with what is left.
std::vector<Block> blocks_of(const std::vector<std::uint8_t>& plaintext) {
  std::vector<Block> blocks(plaintext.size() / BLOCK_SIZE + 1);
  std::copy(plaintext.begin(), plaintext.end(), blocks.front().begin());
  apply_fill(blocks.back(), plaintext.size() % BLOCK_SIZE);
  return blocks;
}

// Every way the plaintext arrives (a file of known size that holds more, a stream in one read or
// a few bytes a read) and runs of several sizes give the same blocks, the fill block last and
// only it marked so, for lengths around every run's boundary.
TEST(PlaintextBlocksTest, RunsOfBlocksEndWithTheFillBlock) {
  for (std::size_t length = 0; length <= 41; ++length) {
    std::vector<std::uint8_t> file(length + 9);
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const std::vector<std::uint8_t> plaintext(file.begin(),
                                              file.begin() + static_cast<long>(length));
    const std::vector<Block> expected = blocks_of(plaintext);
    for (const std::size_t run : {1U, 3U, 4U}) {
      for (const int way : {0, 1, 2}) {
        SCOPED_TRACE(std::to_string(length) + " bytes, runs of " + std::to_string(run) + ", way " +
                     std::to_string(way));
        MemorySource whole(way == 0 ? std::span(file) : std::span(plaintext));
        TrickleSource trickle(plaintext, 3);
        ByteSource& source = way == 2 ? static_cast<ByteSource&>(trickle) : whole;
        PlaintextBlocks blocks(source,
                               way == 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
        std::vector<Block> got;
        for (bool last = false; !last;) {
          std::vector<Block> buffer(run);
          const Result<PlaintextBlocks::Read> read = blocks.next(buffer);
          ASSERT_TRUE(read.ok());
          ASSERT_GE(read.value().blocks, 1U);
          ASSERT_LE(read.value().blocks, run);
          ASSERT_LE(got.size() + read.value().blocks, expected.size());
          last = read.value().last;
          // Only the fill block's run may come back short.
          if (!last) {
            ASSERT_EQ(read.value().blocks, run);
          }
          got.insert(got.end(), buffer.begin(),
                     buffer.begin() + static_cast<long>(read.value().blocks));
        }
        EXPECT_EQ(got, expected);
      }
    }
  }
}

// A regular file that holds fewer bytes than its size said by the time they are read: the
// unexpected end, not a shorter plaintext.
TEST(PlaintextBlocksTest, AFileShorterThanItsSizeIsAnError) {
  const std::vector<std::uint8_t> file(20, 5);
  MemorySource source(file);
  PlaintextBlocks blocks(source, 30);
  std::vector<Block> buffer(2);
  ASSERT_TRUE(blocks.next(buffer).ok());
  const Result<PlaintextBlocks::Read> read = blocks.next(buffer);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind(), ErrorKind::UnexpectedEof);
}

}  // namespace
}  // namespace vandrel
