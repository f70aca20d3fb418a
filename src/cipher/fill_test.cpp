/*
 * Checks unfilled_length against a table of blocks with and without a marker, then checks that it
 * recovers the length given to apply_fill for tails of 0 to 7 bytes.
 */
#include "cipher/fill.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::from_hex;

// The hex must give at most BLOCK_SIZE bytes, as the copy has no bound of its own; fewer leave
// zeros at the end.
Block block_of(const char* hex) {
  const testing::Bytes bytes = from_hex(hex);
  Block block{};
  std::copy(bytes.begin(), bytes.end(), block.begin());
  return block;
}

TEST(FillTest, TheLastBlockKeepsWhatPrecedesItsMarker) {
  const std::optional<std::size_t> none;
  const struct {
    const char* block;
    std::optional<std::size_t> kept;
  } cases[] = {
      {"41 42 80 00 00 00 00 00", 2},
      {"41 80 80 00 00 00 00 00", 2},
      {"80 00 00 00 00 00 00 00", 0},
      {"01 02 03 04 05 06 07 80", 7},
      {"00 80 00 00 00 00 00 00", 1},
      {"80 80 00 00 00 00 00 00", 1},
      {"00 00 00 00 00 00 00 80", 7},
      // No marker: no fill block, whatever the bytes before.
      {"41 42 00 00 00 00 00 00", none},
      {"12 00 00 00 00 00 00 00", none},
      {"00 00 00 00 00 00 00 00", none},
      {"01 02 03 04 05 06 07 41", none},
      {"80 00 00 00 00 00 00 01", none},
      {"80 7F 00 00 00 00 00 00", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    EXPECT_EQ(unfilled_length(block_of(c.block)), c.kept);
  }
}

TEST(FillTest, RemovingTheFillUndoesAddingIt) {
  // Plaintext tails made of the bytes that the fill itself uses are the hard case.
  for (std::size_t length = 0; length < BLOCK_SIZE; ++length) {
    for (const std::uint8_t byte : {std::uint8_t{0x00}, std::uint8_t{0x80}, std::uint8_t{0x41}}) {
      Block block;
      // Non-zero bytes everywhere, so that a byte apply_fill failed to clear after the marker
      // would be taken for the block's last non-zero byte.
      block.fill(0xEE);
      std::fill_n(block.begin(), length, byte);
      apply_fill(block, length);
      EXPECT_EQ(block[length], 0x80);
      // With length 2 and byte 0x80 the block starts 80 80 80, and only the third is the marker.
      EXPECT_EQ(unfilled_length(block), std::optional(length)) << length << " " << int{byte};
    }
  }
}

}  // namespace
}  // namespace vandrel
