// ByteSink: where records, key files and plaintext are written to.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.hpp"

namespace vandrel {

class ByteSink {
 public:
  virtual ~ByteSink() = default;

  // Accepts all of `bytes` or returns an error; bytes accepted before an error stay accepted.
  virtual Result<void> write_all(std::span<const std::uint8_t> bytes) = 0;

  // Passes everything accepted so far on to the underlying file.
  virtual Result<void> flush() = 0;
};

}  // namespace vandrel
