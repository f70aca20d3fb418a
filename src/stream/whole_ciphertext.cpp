#include "stream/whole_ciphertext.hpp"

#include <optional>

#include "cipher/fill.hpp"
#include "io/file_range.hpp"
#include "record/integer_record.hpp"
#include "stream/decrypt_loop.hpp"

namespace vandrel {

Result<void> check_whole_ciphertext(const FileDescriptor& file, BlockDecryptor& decryptor) {
  Result<std::optional<FileRange>> readable = readable_range(file);
  if (!readable.ok()) return readable.error();
  if (!readable.value()) return {};
  const FileRange range = *readable.value();
  RangeSource records(file, range);
  std::uint64_t last = range.start;
  while (true) {
    Result<bool> at_end = records.at_end();
    if (!at_end.ok()) return at_end.error();
    if (at_end.value()) break;
    last = records.position();
    Result<RecordHeader> header = read_record_header(records);
    if (!header.ok()) return header.error();
    if (Result<void> passed = records.skip(header.value().length); !passed.ok()) return passed;
  }
  // The records run to the end; the last one is read again from its start, on its own.
  const std::uint64_t end = records.position();
  RangeSource last_record(file, FileRange{last, end - last});
  Result<std::optional<Block>> block = decrypt_first_block(last_record, decryptor);
  if (!block.ok()) return block.error();
  if (!block.value() || !unfilled_length(*block.value())) return no_fill_block_error();
  return {};
}

}  // namespace vandrel
