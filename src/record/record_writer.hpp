// RecordWriter writes a stream of integer records to a file so that the file ends on a record
// boundary only once the stream is complete.
//
// The record format has no end marker: a reader finds the end of a stream only where no byte of
// a further record follows. A stream that stopped early (a killed process, a failed write, a
// failed read upstream) must therefore never leave a file that ends exactly after a record, or it
// would pass for a complete, shorter stream. So until finish():
//   - no write(2) ends on a record boundary (where the bytes to write end with a record, the last
//     byte is held back for the next write);
//   - after a failed write, and when the writer is dropped unfinished, a file that ends on a
//     record boundary loses its last byte (regular files; a pipe cannot be cut, nor standard
//     output, which may hold what came before the stream).
//   - a regular file is kept longer than the records written, by zeros past them that reach
//     further than the longest record, until finish() cuts them off (and until a failed write or
//     the writer dropped unfinished does). A stop at any other moment, a kill in the middle of a
//     write included, leaves zeros at the end: read as records they are zero, whose block has no
//     fill, or a record cut off, so the file never decrypts, whichever write was cut.
// A stream that failed before its first byte was written leaves an empty file; a file cut later
// by something else can still end on a boundary.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/cache_line.hpp"
#include "io/disk_room.hpp"
#include "io/file_descriptor.hpp"
#include "record/integer_record.hpp"

namespace vandrel {

// Large writes: the page cache takes them several times faster than 8 KiB ones.
inline constexpr std::size_t RECORD_WRITER_CAPACITY = std::size_t{256} << 10;

// Where the chunks are written from any thread, the writer's state is written by one thread while
// the command's thread reads and draws beside it: on cache lines of its own.
class alignas(CACHE_LINE_BYTES) RecordWriter final {
 public:
  explicit RecordWriter(FileDescriptor file, std::size_t capacity = RECORD_WRITER_CAPACITY);
  // Unfinished: writes out what it holds except a last byte that would end a record, cuts a file
  // that ends on a boundary, and reports nothing.
  ~RecordWriter();

  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Appends the record of `value`, or `record`. On an error nothing more is written.
  Result<void> write(mpz_srcptr value);
  Result<void> write(const EncodedRecord& record);

  // Appends `records`, the bytes of one or more whole records as append_integer makes them, and
  // `ends`, where each of them ends in `records` (as append_integer returned it), in order. On an
  // error nothing more is written.
  Result<void> write_records(std::span<const std::uint8_t> records,
                             std::span<const std::size_t> ends);

  // Whether the records go to a regular file, where a write never waits for a reader.
  bool to_regular_file() const { return to_file_; }

  // Writes out everything, the end of the last record included.
  Result<void> finish();

  // Empties the file (a regular file that is not standing), having first held `room` bytes for
  // it where given, so that a file system without the room fails the run while the file still
  // has its content; a file that holds no bytes has its room held as the records are written
  // (HeldRoom::hold_as_written), and a refusal then fails the write that needed it. The room is
  // held until the writer finishes or is dropped, and while it is, a stop by SIGINT, SIGTERM,
  // SIGHUP or SIGQUIT gives it back before the process ends; then what the records did not fill
  // is given back. No error where the file system cannot hold room; the error of a refusal (a
  // quota, no space).
  Result<void> start(std::optional<std::uint64_t> room);

 private:
  Result<void> hold(std::span<const std::uint8_t> bytes);
  // Takes note of a record of `size` bytes that ends at offset `end`.
  void note_record(std::uint64_t end, std::uint64_t size);
  bool is_boundary(std::uint64_t offset) const;
  // Writes the first `count` held bytes; on an error, leaves the file off a boundary.
  Result<void> write_out(std::size_t count);
  // Writes `bytes`, which come after those held (none must be held), and do not end a record.
  Result<void> write_span(std::span<const std::uint8_t> bytes);
  // Takes note of a write's outcome; on an error, leaves the file off a boundary.
  Result<void> wrote(const WriteOutcome& outcome);
  // Before a write that ends at `end`: the room held as written reaches past it, and so does the
  // file, by zeros longer than any record (where it can be extended; a file-size limit, say, ends
  // them). On a refusal of room, leaves the file off a boundary and returns it.
  Result<void> ready_for(std::uint64_t end);
  void zeros_past(std::uint64_t end);
  // Cuts the zeros off: the file ends with the last byte written.
  Result<void> drop_zeros();
  // Writes what is held, less a last byte that would end a record.
  Result<void> write_out_unfinished();
  void cut_if_on_boundary();

  FileDescriptor file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;                 // bytes that reached the file
  std::vector<std::uint64_t> record_ends_{};  // offsets of record ends after written_ - 1
  bool stopped_ = false;                      // finished, or a write failed
  bool to_file_ = false;                      // a regular file
  bool zeros_past_records_ = false;           // a regular file that is not standing
  std::uint64_t zeros_end_ = 0;               // the size the zeros give the file, or 0
  std::uint64_t longest_record_ = 0;
  HeldRoom room_;  // the file's room, while held
};

}  // namespace vandrel
