// read_integer over arbitrary bytes: every record it accepts is rewritten in the minimal form and
// read back as the same value; a declared length beyond the input is the unexpected-end error.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "io/memory_stream.hpp"
#include "record/integer_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vandrel::MemorySource source(std::span(data, size));
  vandrel::BigInt value;
  while (true) {
    const std::size_t start = source.position();
    vandrel::Result<void> read = vandrel::read_integer_into(source, value);
    if (!read.ok()) {
      if (!(read.error() == vandrel::unexpected_end_error())) std::abort();
      return 0;
    }
    vandrel::MemorySink sink;
    if (!vandrel::write_integer(value.get(), sink).ok()) std::abort();
    if (sink.bytes().size() > source.position() - start) std::abort();
    vandrel::MemorySource again(sink.bytes());
    vandrel::Result<vandrel::BigInt> reread = vandrel::read_integer(again);
    if (!reread.ok() || mpz_cmp(reread.value().get(), value.get()) != 0) std::abort();
  }
}
