/*
 * The sources copy out as many bytes as fit and step past them, so a later call goes on from
 * there; the sink appends.
 */
#include "io/memory_stream.hpp"

#include <algorithm>

namespace vandrel {

Result<std::size_t> MemorySource::read_some(std::span<std::uint8_t> buffer) {
  const std::size_t count = std::min(buffer.size(), bytes_.size() - position_);
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), count, buffer.begin());
  position_ += count;
  return count;
}

Result<std::size_t> PrefixedSource::read_some(std::span<std::uint8_t> buffer) {
  if (first_.empty()) return rest_.read_some(buffer);
  // The two parts are never joined in one read: with 3 bytes left in first_ and room for 10, it
  // returns 3.
  const std::size_t count = std::min(buffer.size(), first_.size());
  std::copy_n(first_.begin(), count, buffer.begin());
  first_ = first_.subspan(count);
  return count;
}

Result<bool> PrefixedSource::at_end() {
  if (!first_.empty()) return false;
  return rest_.at_end();
}

Result<void> MemorySink::write_all(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return {};
}

}  // namespace vandrel
