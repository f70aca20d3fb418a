#include "record/record_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "io/disk_room.hpp"
#include "record/integer_record.hpp"

namespace vandrel {

namespace {

// The zeros past the records are extended by at least this much at a time, so that a run calls
// ftruncate about once per MiB of records.
constexpr std::uint64_t ZEROS_STEP = std::uint64_t{1} << 20;

// Records of at least this many bytes at once are written from where they lie: copying them into
// the buffer first would cost more than the write of the few bytes held before them.
constexpr std::size_t DIRECT_WRITE_BYTES = std::size_t{16} << 10;

}  // namespace

RecordWriter::RecordWriter(FileDescriptor file, std::size_t capacity)
    : file_(std::move(file)), buffer_(capacity) {
  Result<struct stat> info = file_.status();
  to_file_ = info.ok() && S_ISREG(info.value().st_mode);
  zeros_past_records_ = to_file_ && !file_.standing();
}

RecordWriter::~RecordWriter() {
  if (!stopped_) {
    try {
      static_cast<void>(write_out_unfinished());
      cut_if_on_boundary();
    } catch (...) {
      // Only an error value that could not be allocated; the destructor reports nothing anyway.
    }
  }
  room_.give_back(file_, written_);
}

Result<void> RecordWriter::write(mpz_srcptr value) { return write(encode_record(value)); }

Result<void> RecordWriter::write(const EncodedRecord& record) {
  if (stopped_) return IoError(ErrorKind::Other, "the record stream has already ended");
  note_record(written_ + used_ + record.size(), record.size());
  if (Result<void> held = hold(record.header); !held.ok()) return held;
  return hold(record.magnitude);
}

Result<void> RecordWriter::write_records(std::span<const std::uint8_t> records,
                                         std::span<const std::size_t> ends) {
  if (stopped_) return IoError(ErrorKind::Other, "the record stream has already ended");
  // Note where each record ends before any of it can reach the file.
  const std::uint64_t start = written_ + used_;
  std::size_t previous_end = 0;
  for (const std::size_t end : ends) {
    note_record(start + end, end - previous_end);
    previous_end = end;
  }
  // A pipe or a device takes the records through the buffer, in writes of its size: a reader at
  // the other end is woken once per buffer, not for the few bytes held before each chunk.
  if (!to_file_ ||
      (used_ + records.size() <= buffer_.size() && records.size() < DIRECT_WRITE_BYTES)) {
    return hold(records);
  }
  // Many records, or more than the buffer holds, for a file: written from where they lie, without
  // copying them first.
  // What is held goes with the first byte of the records (it then ends inside a record); the
  // records' last byte, which ends a record, is held back.
  if (Result<void> held = hold(records.first(1)); !held.ok()) return held;
  if (Result<void> written = write_out(used_); !written.ok()) return written;
  if (Result<void> written = write_span(records.subspan(1, records.size() - 2)); !written.ok()) {
    return written;
  }
  return hold(records.last(1));
}

void RecordWriter::note_record(std::uint64_t end, std::uint64_t size) {
  record_ends_.push_back(end);
  longest_record_ = std::max(longest_record_, size);
}

Result<void> RecordWriter::finish() {
  Result<void> written = write_out(used_);
  if (written.ok()) written = drop_zeros();
  stopped_ = true;
  room_.give_back(file_, written_);
  return written;
}

Result<void> RecordWriter::start(std::optional<std::uint64_t> room) {
  Result<struct stat> info = file_.status();
  if (!info.ok()) return info.error();
  const bool holds_bytes = info.value().st_size > 0;
  if (room && !holds_bytes) room_.hold_as_written(file_, *room);
  if (room && holds_bytes) {
    if (Result<void> held = room_.hold(file_, *room); !held.ok()) return held;
  }
  if (Result<void> emptied = file_.empty_if_regular(); !emptied.ok()) return emptied;
  // Emptying a file that held bytes gives back every block it had, the room just held included:
  // taken again at once.
  if (holds_bytes) return room_.take_again(file_);
  return {};
}

Result<void> RecordWriter::hold(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (used_ == buffer_.size()) {
      if (Result<void> written = write_out_unfinished(); !written.ok()) return written;
    }
    const std::size_t count = std::min(bytes.size(), buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, bytes.data(), count);
    used_ += count;
    bytes = bytes.subspan(count);
  }
  return {};
}

bool RecordWriter::is_boundary(std::uint64_t offset) const {
  return std::binary_search(record_ends_.begin(), record_ends_.end(), offset);
}

Result<void> RecordWriter::write_out_unfinished() {
  // A record is at least five bytes long, so one byte less never ends on another boundary.
  const bool ends_record = used_ > 0 && is_boundary(written_ + used_);
  return write_out(ends_record ? used_ - 1 : used_);
}

Result<void> RecordWriter::write_out(std::size_t count) {
  if (count > 0) {
    if (Result<void> ready = ready_for(written_ + count); !ready.ok()) return ready;
  }
  const WriteOutcome outcome = write_fully(file_.get(), std::span(buffer_).first(count));
  used_ -= outcome.written;
  std::memmove(buffer_.data(), buffer_.data() + outcome.written, used_);
  return wrote(outcome);
}

Result<void> RecordWriter::write_span(std::span<const std::uint8_t> bytes) {
  if (Result<void> ready = ready_for(written_ + bytes.size()); !ready.ok()) return ready;
  return wrote(write_fully(file_.get(), bytes));
}

Result<void> RecordWriter::ready_for(std::uint64_t end) {
  if (Result<void> reached = room_.reach(file_, end); !reached.ok()) {
    return wrote(WriteOutcome{0, reached.error()});
  }
  zeros_past(end);
  return {};
}

void RecordWriter::zeros_past(std::uint64_t end) {
  if (!zeros_past_records_ || end + longest_record_ < zeros_end_) return;
  const std::uint64_t extended = end + longest_record_ + ZEROS_STEP;
  if (extended > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
      ::ftruncate(file_.get(), static_cast<off_t>(extended)) != 0) {
    // A file-size limit, say: the run goes on with the held-back byte alone, and the write that
    // meets the limit fails as it would have.
    zeros_past_records_ = false;
    return;
  }
  zeros_end_ = extended;
}

Result<void> RecordWriter::drop_zeros() {
  if (zeros_end_ == 0) return {};
  zeros_end_ = 0;
  if (::ftruncate(file_.get(), static_cast<off_t>(written_)) != 0) return IoError::last_os_error();
  return {};
}

Result<void> RecordWriter::wrote(const WriteOutcome& outcome) {
  written_ += outcome.written;
  if (!outcome.result.ok()) {
    stopped_ = true;
    cut_if_on_boundary();
  }
  // Drops the ends already written. The vector keeps its capacity, so that once the first records
  // have passed, noting ends allocates nothing (writes can run on worker threads).
  const auto first_unwritten = std::lower_bound(record_ends_.begin(), record_ends_.end(), written_);
  record_ends_.erase(record_ends_.begin(), first_unwritten);
  return outcome.result;
}

void RecordWriter::cut_if_on_boundary() {
  static_cast<void>(drop_zeros());
  if (written_ == 0 || !is_boundary(written_) || file_.standing() || !to_file_) return;
  if (::ftruncate(file_.get(), static_cast<off_t>(written_ - 1)) == 0) --written_;
}

}  // namespace vandrel
