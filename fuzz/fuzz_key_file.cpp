// read_key_file over arbitrary bytes: a key, an I/O error, or the fatal path, which the harness
// catches; never a crash.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/fatal.hpp"
#include "io/memory_stream.hpp"
#include "key/key_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vandrel::MemorySource source(std::span(data, size));
  try {
    vandrel::Result<vandrel::Key> key = vandrel::read_key_file(source);
    if (key.ok() && key.value().primes.size() != vandrel::PRIME_COUNT) std::abort();
  } catch (const vandrel::FatalError&) {
  }
  return 0;
}
