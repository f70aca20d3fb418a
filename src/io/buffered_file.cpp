/*
 * Moves file bytes through one fixed buffer per object, so that small requests rarely cost a
 * system call. The reader hands out the bytes between position_ and filled_ and refills only when
 * the two meet; the writer collects bytes in the first used_ places and writes them out before
 * they would overflow.
 */
#include "io/buffered_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace vandrel {

Result<std::size_t> BufferedReader::read_file(std::span<std::uint8_t> buffer) {
  if (!left_) return file_.read_some(buffer);
  // With 10 bytes left, a 64 KiB request shrinks to 10; if the file gives 4, 6 remain. At 0 the
  // end is reported without a read.
  if (*left_ < buffer.size()) buffer = buffer.first(static_cast<std::size_t>(*left_));
  if (buffer.empty()) return std::size_t{0};
  Result<std::size_t> got = file_.read_some(buffer);
  if (got.ok()) *left_ -= got.value();
  return got;
}

Result<std::size_t> BufferedReader::fill() {
  Result<std::size_t> got = read_file(buffer_);
  if (!got.ok()) return got.error();
  // Reached only after a successful read: a failed one leaves position_ equal to filled_, so the
  // next call tries the file again.
  position_ = 0;
  filled_ = got.value();
  return filled_;
}

Result<std::size_t> BufferedReader::read_some(std::span<std::uint8_t> buffer) {
  if (position_ == filled_) {
    // A large request on an empty buffer goes straight to the file.
    if (buffer.size() >= buffer_.size()) return read_file(buffer);
    Result<std::size_t> got = fill();
    if (!got.ok()) return got.error();
  }
  const std::size_t count = std::min(buffer.size(), filled_ - position_);
  std::memcpy(buffer.data(), buffer_.data() + position_, count);
  position_ += count;
  return count;
}

Result<bool> BufferedReader::at_end() {
  while (position_ == filled_) {
    Result<std::size_t> got = fill();
    if (!got.ok()) {
      if (got.error().kind() == ErrorKind::Interrupted) continue;
      return got.error();
    }
    if (got.value() == 0) return true;
  }
  return false;
}

std::optional<RestByPosition> BufferedReader::rest_by_position() const {
  const off_t offset = ::lseek(file_.get(), 0, SEEK_CUR);
  // After one fill of 65536 bytes with 7 handed out, held is 65529 and the rest starts at 7.
  const std::size_t held = filled_ - position_;
  if (offset < 0 || static_cast<std::uint64_t>(offset) < held) return std::nullopt;
  const auto after = static_cast<std::uint64_t>(offset);
  std::optional<std::uint64_t> end;
  // left_ went down as the file was read, not as bytes were handed out, so it counts from the
  // offset.
  if (left_) end = after + *left_;
  return RestByPosition{.file = &file_, .start = after - held, .end = end};
}

BufferedWriter::~BufferedWriter() { static_cast<void>(write_out_buffer()); }

Result<void> BufferedWriter::write_all(std::span<const std::uint8_t> bytes) {
  // Older bytes go out first, which keeps the order even when the new ones bypass the buffer.
  if (bytes.size() > buffer_.size() - used_) {
    if (Result<void> written = write_out_buffer(); !written.ok()) return written;
  }
  if (bytes.size() >= buffer_.size()) return write_fully(file_.get(), bytes).result;
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

Result<void> BufferedWriter::write_out_buffer() {
  WriteOutcome outcome = write_fully(file_.get(), std::span(buffer_).first(used_));
  // Whatever reached the file leaves the buffer, also when the rest failed.
  std::memmove(buffer_.data(), buffer_.data() + outcome.written, used_ - outcome.written);
  used_ -= outcome.written;
  return outcome.result;
}

}  // namespace vandrel
