#include "stream/whole_ciphertext.hpp"

#include "cipher/fill.hpp"
#include "stream/ciphertext_records.hpp"
#include "stream/decrypt_loop.hpp"

namespace vandrel {
namespace {

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

IoError changed_error() {
  return IoError(ErrorKind::Other, "INPUT changed while it was read; OUTPUT is left as it was");
}

// A record that encrypt never writes: as the first, INPUT is no ciphertext at all; after records
// that encrypt could have written, the ciphertext ends there, cut short (an encrypt stopped part
// way leaves zeros past its records, which read as such records).
IoError impossible_record(bool first) {
  return first ? not_a_ciphertext_error() : unexpected_end_error();
}

}  // namespace

Result<std::optional<LookedOver>> check_whole_ciphertext(const FileDescriptor& file,
                                                         BlockDecryptor& decryptor,
                                                         const CiphertextBounds& bounds) {
  const std::optional<LookedOver> stream;
  Result<struct stat> status = file.status();
  if (!status.ok()) return status.error();
  Result<std::optional<FileRange>> readable = readable_range(file);
  if (!readable.ok()) return readable.error();
  if (!readable.value()) readable = device_range(file);
  if (!readable.ok()) return readable.error();
  if (!readable.value()) return stream;
  const FileRange range = *readable.value();
  RangeSource records(file, range);
  std::uint64_t last = range.start;
  while (true) {
    const std::uint64_t start = records.position();
    // The one reader of records, as the decrypt loops take it; magnitudes are passed over.
    Result<std::optional<NextRecord>> record =
        read_next_record(records, decryptor.primes(), &bounds);
    if (!record.ok()) {
      if (record.error() == not_a_ciphertext_error())
        return impossible_record(start == range.start);
      return record.error();
    }
    if (!record.value()) break;
    last = start;
    if (record.value()->block) continue;  // a long record, read as it streamed in
    if (Result<void> passed = records.skip(record.value()->header.length); !passed.ok()) {
      return passed.error();
    }
  }
  // The records run to the end; the last one is read again from its start, on its own.
  const std::uint64_t end = records.position();
  RangeSource last_record(file, FileRange{last, end - last});
  Result<std::optional<Block>> block = decrypt_one_record(last_record, decryptor, &bounds);
  if (!block.ok()) {
    if (block.error() == not_a_ciphertext_error()) return impossible_record(last == range.start);
    return block.error();
  }
  if (!block.value() || !unfilled_length(*block.value())) return no_fill_block_error();
  return std::optional<LookedOver>(
      LookedOver{FileRange{range.start, end - range.start}, status.value()});
}

Result<void> expect_unchanged(const FileDescriptor& file, const LookedOver& looked) {
  Result<struct stat> now = file.status();
  if (!now.ok()) return now.error();
  const struct stat& before = looked.status;
  if (now.value().st_size != before.st_size || !same_time(now.value().st_ctim, before.st_ctim) ||
      !same_time(now.value().st_mtim, before.st_mtim)) {
    return changed_error();
  }
  return {};
}

}  // namespace vandrel
