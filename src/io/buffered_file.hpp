// Buffered reader and writer over an owned file descriptor, for the plaintext, the key file and a
// ciphertext read by decrypt. Ciphertext is written through a RecordWriter, decrypt's look reads
// with pread through a RangeSource, and the chunked decrypt reads large pieces through the reader
// straight into its chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "io/byte_sink.hpp"
#include "io/byte_source.hpp"
#include "io/file_descriptor.hpp"

namespace vandrel {

// Large reads and writes: the ciphertext is 27 times the plaintext, and the page cache serves and
// takes large pieces several times faster than 8 KiB ones.
inline constexpr std::size_t STREAM_BUFFER_SIZE = std::size_t{64} << 10;

class BufferedReader final : public ByteSource {
 public:
  explicit BufferedReader(FileDescriptor file)
      : file_(std::move(file)), buffer_(STREAM_BUFFER_SIZE) {}

  Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override;
  Result<bool> at_end() override;
  // Where the file's offset can be had (lseek): a regular file, a block device. The rest starts
  // with the bytes this reader holds, which lie just before the offset.
  std::optional<RestByPosition> rest_by_position() const override;

  const FileDescriptor& file() const { return file_; }

  // From now on, the input ends after `bytes` more bytes of the file (what was looked over, say),
  // whatever the file holds beyond them. Call it before the first read.
  void end_after(std::uint64_t bytes) { left_ = bytes; }

 private:
  Result<std::size_t> fill();
  // One read of the file into `buffer`, no further than the end set by end_after().
  Result<std::size_t> read_file(std::span<std::uint8_t> buffer);

  FileDescriptor file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  std::optional<std::uint64_t> left_;  // the bytes the input still has, where end_after() set it
};

// Holds writes until its buffer is full or flush() is called. Its destructor makes one attempt
// to write out what it still holds and reports nothing: the error that matters comes from flush().
class BufferedWriter final : public ByteSink {
 public:
  explicit BufferedWriter(FileDescriptor file)
      : file_(std::move(file)), buffer_(STREAM_BUFFER_SIZE) {}
  ~BufferedWriter() override;

  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  Result<void> write_all(std::span<const std::uint8_t> bytes) override;
  Result<void> flush() override { return write_out_buffer(); }

  const FileDescriptor& file() const { return file_; }

 private:
  Result<void> write_out_buffer();

  FileDescriptor file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
};

}  // namespace vandrel
