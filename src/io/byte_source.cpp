/*
 * Builds whole reads out of the single reads a source provides. Both read_exact and read_to_end go
 * through read_up_to, whose loop gathers short reads and retries interrupted ones, so a count
 * below the request means that the input ended.
 */
#include "io/byte_source.hpp"

#include <algorithm>

namespace vandrel {

Result<void> ByteSource::read_exact(std::span<std::uint8_t> buffer) {
  Result<std::size_t> filled = read_up_to(buffer);
  if (!filled.ok()) return filled.error();
  if (filled.value() < buffer.size()) return unexpected_end_error();
  return {};
}

Result<std::size_t> ByteSource::read_up_to(std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    Result<std::size_t> got = read_some(buffer.subspan(filled));
    if (!got.ok()) {
      if (got.error().kind() == ErrorKind::Interrupted) continue;
      return got.error();
    }
    if (got.value() == 0) break;
    filled += got.value();
  }
  return filled;
}

Result<std::vector<std::uint8_t>> read_to_end(ByteSource& source, std::size_t limit) {
  constexpr std::size_t CHUNK = 8192;
  std::vector<std::uint8_t> bytes;
  while (bytes.size() <= limit) {
    const std::size_t old_size = bytes.size();
    // With a limit of 8192, the first round asks for 8192 bytes and the second for 1, so at most
    // 8193 are read.
    const std::size_t wanted = std::min(CHUNK, limit + 1 - old_size);
    bytes.resize(old_size + wanted);
    Result<std::size_t> got = source.read_up_to(std::span(bytes).subspan(old_size));
    if (!got.ok()) return got.error();
    bytes.resize(old_size + got.value());
    if (got.value() < wanted) break;  // the input ended
  }
  return bytes;
}

}  // namespace vandrel
