// The part of a regular file that a command reads, and a reader of it that leaves the
// descriptor's offset alone, so that a file can be looked over before it is read for real.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "io/byte_source.hpp"
#include "io/file_descriptor.hpp"

namespace vandrel {

// Bytes `start` to `start + length` of a file.
struct FileRange {
  std::uint64_t start;
  std::uint64_t length;
};

// What a command will read of `file`: a regular file from where it is read (its start, or where a
// standing descriptor stands) to its end. None, for a stream read to its end: a pipe or device, a
// file that reports no size, and the files of pseudo file systems (procfs, sysfs and the like),
// whose sizes are not their content; none too where a standing descriptor stands at the end.
Result<std::optional<FileRange>> readable_range(const FileDescriptor& file);

// What a look can read of a block device `file` (a disk, a partition, a loop device): from where
// it stands to its end, which lseek finds. None for anything else, and where nothing is left.
Result<std::optional<FileRange>> device_range(const FileDescriptor& file);

// Reads a range of a file with pread(2) through a buffer, from its start to its end, which it
// takes as the end of the input. The file's own offset does not move.
class RangeSource final : public ByteSource {
 public:
  RangeSource(const FileDescriptor& file, FileRange range, std::size_t buffer_size = 256 << 10);

  Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override;
  Result<bool> at_end() override { return position_ == end_; }

  // Passes over the next `count` bytes without reading them where they are not buffered; the
  // unexpected-end error, at the end, where the range ends first.
  Result<void> skip(std::uint64_t count);

  std::uint64_t position() const { return position_; }

 private:
  const FileDescriptor& file_;
  std::uint64_t position_;
  std::uint64_t end_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t buffer_start_ = 0;  // the file offset of buffer_[0]
  std::size_t buffered_ = 0;
};

}  // namespace vandrel
