/*
 * Holds the newest block in `pending_` while earlier ones go to the sink, because only finish()
 * knows which block is last and must be cut.
 */
#include "stream/plaintext_writer.hpp"

#include "cipher/fill.hpp"

namespace vandrel {

// If the write fails, the old block stays held and `block` is not taken.
Result<void> PlaintextWriter::add(const Block& block) {
  if (pending_) {
    if (Result<void> written = sink_.write_all(*pending_); !written.ok()) return written;
  }
  pending_ = block;
  return {};
}

// The middle write below reads several blocks through the first one's pointer.
static_assert(sizeof(Block) == BLOCK_SIZE, "blocks lie back to back as bytes");

Result<void> PlaintextWriter::add(std::span<const Block> blocks) {
  if (blocks.empty()) return {};
  if (Result<void> held = add(blocks.front()); !held.ok()) return held;
  if (blocks.size() == 1) return {};
  // The block held, then all but the last of the rest, which takes its place.
  const std::span<const std::uint8_t> written(pending_->data(), BLOCK_SIZE);
  if (Result<void> first = sink_.write_all(written); !first.ok()) return first;
  // At least two blocks here, so the subtraction cannot wrap; of five, blocks 1 to 3 go out
  // together.
  const std::span<const Block> middle = blocks.subspan(1, blocks.size() - 2);
  if (!middle.empty()) {
    const std::span<const std::uint8_t> bytes(middle.front().data(), middle.size() * BLOCK_SIZE);
    if (Result<void> rest = sink_.write_all(bytes); !rest.ok()) return rest;
  }
  pending_ = blocks.back();
  return {};
}

Result<void> PlaintextWriter::finish() {
  const std::optional<std::size_t> length =
      pending_ ? unfilled_length(*pending_) : std::optional<std::size_t>();
  if (!length) return fail(no_fill_block_error());
  if (Result<void> written = sink_.write_all(std::span(*pending_).first(*length)); !written.ok()) {
    return written;
  }
  return sink_.flush();
}

// Failures here are dropped so the caller gets the original error.
IoError PlaintextWriter::fail(IoError error) {
  if (pending_) static_cast<void>(sink_.write_all(*pending_));
  static_cast<void>(sink_.flush());
  return error;
}

}  // namespace vandrel
