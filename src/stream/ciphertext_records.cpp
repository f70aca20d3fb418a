#include "stream/ciphertext_records.hpp"

#include "cipher/long_record.hpp"

namespace vandrel {

Result<std::optional<NextRecord>> read_next_record(ByteSource& ciphertext,
                                                   std::span<const BigInt> primes,
                                                   const CiphertextBounds* bounds) {
  Result<bool> at_end = ciphertext.at_end();
  if (!at_end.ok()) return at_end.error();
  if (at_end.value()) return std::optional<NextRecord>();
  Result<RecordHeader> header = read_record_header(ciphertext);
  if (!header.ok()) return header.error();
  if (bounds != nullptr && !bounds->header_possible(header.value())) {
    return not_a_ciphertext_error();
  }
  if (header.value().length <= WHOLE_MAGNITUDE_BYTES) {
    return std::optional<NextRecord>(NextRecord{header.value(), std::nullopt});
  }
  Result<Block> block = decrypt_long_record(ciphertext, header.value(), primes);
  if (!block.ok()) return block.error();
  return std::optional<NextRecord>(NextRecord{header.value(), block.value()});
}

}  // namespace vandrel
