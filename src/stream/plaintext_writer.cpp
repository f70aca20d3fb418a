/*
 * Blocks pass through pending_, one deep: add() sends the earlier one to the sink, and finish() or
 * fail() ends the stream with the one still held.
 */
#include "stream/plaintext_writer.hpp"

#include "cipher/fill.hpp"

namespace vandrel {

Result<void> PlaintextWriter::add(const Block& block) {
  if (pending_) {
    if (Result<void> written = sink_.write_all(*pending_); !written.ok()) return written;
  }
  pending_ = block;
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

IoError PlaintextWriter::fail(IoError error) {
  // Failures here are dropped, so the caller gets the error that stopped the reading.
  if (pending_) static_cast<void>(sink_.write_all(*pending_));
  static_cast<void>(sink_.flush());
  return error;
}

}  // namespace vandrel
