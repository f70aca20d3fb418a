// In-memory byte source and sink: the key payload before Base64 encoding and after decoding, and
// test fixtures.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "io/byte_sink.hpp"
#include "io/byte_source.hpp"

namespace vandrel {

// Reads from bytes that the caller keeps alive for the source's lifetime.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override;
  Result<bool> at_end() override { return position_ == bytes_.size(); }

  std::size_t position() const { return position_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// Reads `first`, bytes already taken from `rest`, and then `rest` itself. What it did not serve of
// `first` is left(); the caller keeps `first` and `rest` alive for the source's lifetime.
class PrefixedSource final : public ByteSource {
 public:
  PrefixedSource(std::span<const std::uint8_t> first, ByteSource& rest)
      : first_(first), rest_(rest) {}

  Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override;
  Result<bool> at_end() override;

  std::span<const std::uint8_t> left() const { return first_; }

 private:
  std::span<const std::uint8_t> first_;
  ByteSource& rest_;
};

// Appends to a growable buffer; never fails.
class MemorySink final : public ByteSink {
 public:
  Result<void> write_all(std::span<const std::uint8_t> bytes) override;
  Result<void> flush() override { return {}; }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace vandrel
