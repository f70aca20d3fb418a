// The decrypt loop from ciphertext bytes to plaintext with a fixed key; the chunked loop, which
// finds records by walking their length fields in large reads, against it (same bytes, same
// error), and so the chunked loop over the same bytes as a file read by position in pieces, whose
// workers guess where each piece's records start; and every record's block from the fast kernel
// compared with the step-by-step reference.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <span>

#include "cipher/block_reference.hpp"
#include "cipher/fill.hpp"
#include "io/buffered_file.hpp"
#include "io/memory_stream.hpp"
#include "key/key_generation.hpp"
#include "record/integer_record.hpp"
#include "stream/chunked_decrypt.hpp"
#include "stream/decrypt_loop.hpp"

namespace {

const vandrel::Key& fuzz_key() {
  static const vandrel::Key key = [] {
    vandrel::MemorySink sink;
    vandrel::RandomState random(20261217);
    return std::move(vandrel::gen_key_file(sink, random)).value();
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vandrel::Key& key = fuzz_key();
  vandrel::BlockDecryptor decryptor(key.primes);

  vandrel::MemorySource ciphertext(std::span(data, size));
  vandrel::MemorySink plaintext;
  const vandrel::Result<void> done = vandrel::decrypt_serial(ciphertext, plaintext, decryptor);
  // Success only where every record was whole and the last block ended in its fill marker; the
  // missing fill is reported only once the records ran out cleanly.
  const bool whole = ciphertext.at_end().value();
  if (done.ok() && !whole) std::abort();
  if (!done.ok() && done.error() == vandrel::no_fill_block_error() && !whole) std::abort();

  // Chunks of a few records and a few bytes, on two threads from the first chunk.
  constexpr vandrel::PipelineShape SMALL_CHUNKS{
      .threads = 2, .serial_bytes = 0, .chunk_blocks = 3, .chunk_bytes = 40};
  vandrel::MemorySource chunked_ciphertext(std::span(data, size));
  vandrel::MemorySink chunked_plaintext;
  const vandrel::Result<vandrel::ChunkedRun> chunked = vandrel::decrypt_chunked(
      chunked_ciphertext, chunked_plaintext, decryptor, std::nullopt, SMALL_CHUNKS);
  if (!chunked.ok() ? done.ok() || chunked.error() != done.error()
                    : chunked.value() != vandrel::ChunkedRun::Done || !done.ok()) {
    std::abort();
  }
  if (chunked_plaintext.bytes() != plaintext.bytes()) std::abort();

  // The same from a file in memory, read by position in pieces of a few records, on three
  // threads: the same bytes and error.
  const int file = ::memfd_create("ciphertext", 0);
  if (file < 0 || ::write(file, data, size) != static_cast<ssize_t>(size) ||
      ::lseek(file, 0, SEEK_SET) != 0) {
    std::abort();
  }
  constexpr vandrel::PipelineShape PIECES{
      .threads = 3, .serial_bytes = 0, .chunk_blocks = 3, .chunk_bytes = 600};
  vandrel::BufferedReader by_position{vandrel::FileDescriptor(file)};
  vandrel::MemorySink pieces_plaintext;
  const vandrel::Result<vandrel::ChunkedRun> by_pieces = vandrel::decrypt_chunked(
      by_position, pieces_plaintext, decryptor, std::nullopt, PIECES, true);
  if (!by_pieces.ok() ? done.ok() || by_pieces.error() != done.error()
                      : by_pieces.value() != vandrel::ChunkedRun::Done || !done.ok()) {
    std::abort();
  }
  if (pieces_plaintext.bytes() != plaintext.bytes()) std::abort();

  vandrel::MemorySource records(std::span(data, size));
  vandrel::BigInt record;
  while (vandrel::read_integer_into(records, record).ok()) {
    const std::vector<std::uint8_t> expected = vandrel::decrypt_block(record.get(), key.primes);
    const vandrel::Block block = decryptor.decrypt(record.get());
    if (!std::equal(block.begin(), block.end(), expected.begin(), expected.end())) std::abort();
  }
  return 0;
}
