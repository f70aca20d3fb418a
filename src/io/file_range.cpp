/*
 * Works out which bytes of an open file lie between where it stands and its end: an empty optional
 * where the size says nothing or no bytes are left, an error where the status or an lseek fails.
 * RangeSource then serves such a range from one buffer, which it refills with pread at its own
 * position. Its position_ and end_ are absolute file offsets, and position_ never passes end_.
 */
#include "io/file_range.hpp"

#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace vandrel {
namespace {

// File systems whose files report sizes that are not their content (a page, or 0).
bool sizes_are_not_content(const FileDescriptor& file) {
  struct statfs info {};
  // Where fstatfs fails, the size is taken at its word, as on an ordinary file system.
  if (::fstatfs(file.get(), &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC: return true;
    default: return false;
  }
}

}  // namespace

Result<std::optional<FileRange>> readable_range(const FileDescriptor& file) {
  Result<struct stat> status = file.status();
  if (!status.ok()) return status.error();
  const std::optional<FileRange> stream;
  if (!S_ISREG(status.value().st_mode) || status.value().st_size <= 0) return stream;
  if (sizes_are_not_content(file)) return stream;
  const auto size = static_cast<std::uint64_t>(status.value().st_size);
  std::uint64_t start = 0;
  if (file.standing()) {
    const off_t at = ::lseek(file.get(), 0, SEEK_CUR);
    if (at < 0) return IoError::last_os_error();
    start = static_cast<std::uint64_t>(at);
    if (start >= size) return stream;  // nothing left: read to the end, which is there
  }
  // A standing descriptor at offset 40 of a 100-byte file gives start 40, length 60.
  return std::optional<FileRange>(FileRange{start, size - start});
}

Result<std::optional<FileRange>> device_range(const FileDescriptor& file) {
  Result<struct stat> status = file.status();
  if (!status.ok()) return status.error();
  if (!S_ISBLK(status.value().st_mode)) return std::optional<FileRange>();
  const off_t at = ::lseek(file.get(), 0, SEEK_CUR);
  if (at < 0) return IoError::last_os_error();
  const off_t end = ::lseek(file.get(), 0, SEEK_END);
  // SEEK_END moved the offset, which is shared with duplicates of the descriptor, so it goes back
  // before any range is returned.
  if (end < 0 || ::lseek(file.get(), at, SEEK_SET) != at) return IoError::last_os_error();
  if (end <= at) return std::optional<FileRange>();
  return std::optional<FileRange>(
      FileRange{static_cast<std::uint64_t>(at), static_cast<std::uint64_t>(end - at)});
}

RangeSource::RangeSource(const FileDescriptor& file, FileRange range, std::size_t buffer_size)
    : file_(file),
      position_(range.start),
      end_(range.start + range.length),
      buffer_(buffer_size),
      buffer_start_(range.start) {}

Result<std::size_t> RangeSource::read_some(std::span<std::uint8_t> buffer) {
  if (position_ == end_ || buffer.empty()) return std::size_t{0};
  // True on the first read, once the buffer is used up, and after a skip beyond it: with bytes 0
  // to 99 buffered and position_ at 250, the refill starts at 250.
  if (position_ >= buffer_start_ + buffered_) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), end_ - position_));
    const ssize_t got = ::pread(file_.get(), buffer_.data(), wanted, static_cast<off_t>(position_));
    if (got < 0) return IoError::last_os_error();
    buffer_start_ = position_;
    buffered_ = static_cast<std::size_t>(got);
    // The file ended before the range did (it shrank): the range ends here too.
    if (got == 0) end_ = position_;
  }
  // After an empty refill, at and buffered_ are both 0, so the count returned is 0.
  const auto at = static_cast<std::size_t>(position_ - buffer_start_);
  const std::size_t count = std::min(buffer.size(), buffered_ - at);
  std::memcpy(buffer.data(), buffer_.data() + at, count);
  position_ += count;
  return count;
}

Result<void> RangeSource::skip(std::uint64_t count) {
  // Compared with what remains, not added to position_ first, so a huge count cannot wrap around.
  if (count > end_ - position_) {
    position_ = end_;
    return unexpected_end_error();
  }
  position_ += count;
  return {};
}

}  // namespace vandrel
