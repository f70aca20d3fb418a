// Buffered reader and writer over an owned file descriptor, each with an 8192-byte buffer: every
// file of the program is read or written through one of these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "record/byte_sink.hpp"
#include "record/byte_source.hpp"
#include "record/file_descriptor.hpp"

namespace vandrel {

inline constexpr std::size_t STREAM_BUFFER_SIZE = 8192;

class BufferedReader final : public ByteSource {
 public:
  explicit BufferedReader(FileDescriptor file) : file_(std::move(file)) {}

  Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override;
  Result<bool> at_end() override;

  const FileDescriptor& file() const { return file_; }

 private:
  Result<std::size_t> fill();

  FileDescriptor file_;
  std::array<std::uint8_t, STREAM_BUFFER_SIZE> buffer_{};
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
};

// Holds writes until its buffer is full or flush() is called. Its destructor makes one attempt
// to write out what it still holds and reports nothing: the error that matters comes from flush().
class BufferedWriter final : public ByteSink {
 public:
  explicit BufferedWriter(FileDescriptor file) : file_(std::move(file)) {}
  ~BufferedWriter() override;

  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  Result<void> write_all(std::span<const std::uint8_t> bytes) override;
  Result<void> flush() override { return write_out_buffer(); }

 private:
  Result<void> write_out_buffer();

  FileDescriptor file_;
  std::array<std::uint8_t, STREAM_BUFFER_SIZE> buffer_{};
  std::size_t used_ = 0;
};

}  // namespace vandrel
