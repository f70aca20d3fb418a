/*
 * Takes records off a byte source one at a time, decrypting an overlong magnitude on the spot and
 * leaving any other unread. The source's position carries the state between calls: after a header
 * returned without a block, the caller must consume exactly that many magnitude bytes before
 * asking for the next record.
 */
#include "stream/ciphertext_records.hpp"

#include <algorithm>
#include <vector>

#include "cipher/long_record.hpp"

namespace vandrel {

Result<Block> decrypt_long_record(ByteSource& source, const RecordHeader& header,
                                  std::span<const BigInt> primes) {
  LongRecord record(primes);
  std::vector<std::uint8_t> piece(std::min<std::size_t>(header.length, WHOLE_MAGNITUDE_BYTES));
  // A length of two full pieces plus 10 bytes is read as full, full, 10; count never exceeds left,
  // so the unsigned subtraction cannot wrap.
  for (std::uint32_t left = header.length; left > 0;) {
    const std::size_t count = std::min<std::size_t>(left, piece.size());
    if (Result<void> read = source.read_exact(std::span(piece).first(count)); !read.ok()) {
      return read.error();
    }
    left -= static_cast<std::uint32_t>(count);
    record.add(std::span(piece).first(count));
  }
  return record.block(header.negative);
}

Result<std::optional<NextRecord>> read_next_record(ByteSource& ciphertext,
                                                   std::span<const BigInt> primes,
                                                   const CiphertextBounds* bounds) {
  Result<bool> at_end = ciphertext.at_end();
  if (!at_end.ok()) return at_end.error();
  if (at_end.value()) return std::optional<NextRecord>();
  Result<RecordHeader> header = read_record_header(ciphertext);
  if (!header.ok()) return header.error();
  // Tested before the length, so an impossible header never starts the long read below.
  if (bounds != nullptr && !bounds->header_possible(header.value())) {
    return std::optional<NextRecord>(NextRecord{header.value(), std::nullopt, false});
  }
  if (header.value().length <= WHOLE_MAGNITUDE_BYTES) {
    return std::optional<NextRecord>(NextRecord{header.value(), std::nullopt});
  }
  Result<Block> block = decrypt_long_record(ciphertext, header.value(), primes);
  if (!block.ok()) return block.error();
  return std::optional<NextRecord>(NextRecord{header.value(), block.value()});
}

}  // namespace vandrel
