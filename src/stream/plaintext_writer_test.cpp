#include "stream/plaintext_writer.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "io/memory_stream.hpp"

namespace vandrel {
namespace {

// Blocks handed over a chunk at a time reach the file exactly as one at a time: the block held
// before them first, the last of them held, and the fill taken off the last at the end. Runs of
// every length from none to five, after a block held and after none.
TEST(PlaintextWriterTest, AChunkOfBlocksIsWrittenAsBlockByBlock) {
  const Block fill_block{'e', 'n', 'd', 0x80, 0, 0, 0, 0};
  for (const bool held : {false, true}) {
    for (std::size_t count = 0; count <= 5; ++count) {
      SCOPED_TRACE(std::to_string(count) + (held ? " blocks after one held" : " blocks"));
      std::vector<Block> blocks;
      for (std::size_t i = 0; i < count; ++i) {
        blocks.push_back(Block{static_cast<std::uint8_t>(i), 1, 2, 3, 4, 5, 6, 7});
      }
      const std::optional<Block> pending =
          held ? std::optional<Block>(Block{9, 9, 9, 9, 9, 9, 9, 9}) : std::nullopt;
      MemorySink one_by_one;
      PlaintextWriter single(one_by_one, pending);
      for (const Block& block : blocks) ASSERT_TRUE(single.add(block).ok());
      ASSERT_TRUE(single.add(fill_block).ok());
      ASSERT_TRUE(single.finish().ok());
      MemorySink chunked;
      PlaintextWriter whole(chunked, pending);
      ASSERT_TRUE(whole.add(std::span<const Block>(blocks)).ok());
      ASSERT_TRUE(whole.add(std::span<const Block>(&fill_block, 1)).ok());
      ASSERT_TRUE(whole.finish().ok());
      EXPECT_EQ(chunked.bytes(), one_by_one.bytes());
      EXPECT_EQ(chunked.bytes().size(), (count + (held ? 1 : 0)) * BLOCK_SIZE + 3);
    }
  }
}

}  // namespace
}  // namespace vandrel
