/*
 * Holds each block back until the next one arrives, so that only the last, at `finish`, is cut to
 * its unfilled length.
 */
#include "cipher/plaintext_writer.hpp"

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
  if (pending_) {
    const std::size_t length = unfilled_length(*pending_);
    if (Result<void> written = sink_.write_all(std::span(*pending_).first(length)); !written.ok()) {
      return written;
    }
  }
  return sink_.flush();
}

IoError PlaintextWriter::fail(IoError error) {
  // Written whole, with no fill cut off; failures here are dropped in favour of `error`.
  if (pending_) static_cast<void>(sink_.write_all(*pending_));
  static_cast<void>(sink_.flush());
  return error;
}

}  // namespace vandrel
