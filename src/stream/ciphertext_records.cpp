#include "stream/ciphertext_records.hpp"

#include "cipher/long_record.hpp"
#include "record/integer_record.hpp"

namespace vandrel {

Result<std::optional<NextRecord>> read_next_record(ByteSource& ciphertext,
                                                   std::span<const BigInt> primes,
                                                   std::vector<std::uint8_t>& magnitudes) {
  Result<bool> at_end = ciphertext.at_end();
  if (!at_end.ok()) return at_end.error();
  if (at_end.value()) return std::optional<NextRecord>();
  Result<RecordHeader> header = read_record_header(ciphertext);
  if (!header.ok()) return header.error();
  const bool negative = header.value().negative;
  if (header.value().length > WHOLE_MAGNITUDE_BYTES) {
    Result<Block> block = decrypt_long_record(ciphertext, header.value(), primes);
    if (!block.ok()) return block.error();
    return std::optional<NextRecord>(NextRecord{negative, block.value()});
  }
  const std::size_t before = magnitudes.size();
  if (Result<void> read = append_magnitude(ciphertext, header.value(), magnitudes); !read.ok()) {
    magnitudes.resize(before);  // the part of the cut record that was read is no record
    return read.error();
  }
  return std::optional<NextRecord>(NextRecord{negative, std::nullopt});
}

}  // namespace vandrel
