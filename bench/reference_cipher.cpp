// The cipher taken step by step, file to file: `vandrel_reference encrypt|decrypt INPUT OUTPUT
// KEY` runs the reference block operations (one GMP call per operation, on one thread) over whole
// files held in memory, so that bench/throughput can time the program against the plain method on
// the same files. Only for measuring: no checks beyond what the measurement needs, never installed.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cipher/block_reference.hpp"
#include "cipher/crt_basis.hpp"
#include "cipher/fill.hpp"
#include "io/memory_stream.hpp"
#include "key/key_file.hpp"
#include "record/integer_record.hpp"

namespace {

using namespace vandrel;

std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_file(const char* path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::vector<std::uint8_t> encrypt(const std::vector<std::uint8_t>& plain, const Key& key) {
  const std::vector<BigInt> basis = crt_init(key.primes, key.modulus.get());
  RandomState random(20261217);
  MemorySink sink;
  for (std::size_t at = 0;; at += BLOCK_SIZE) {
    Block block{};
    const std::size_t length = std::min(BLOCK_SIZE, plain.size() - at);
    std::copy_n(plain.begin() + static_cast<std::ptrdiff_t>(at), length, block.begin());
    if (length < BLOCK_SIZE) apply_fill(block, length);
    static_cast<void>(
        write_integer(encrypt_block(random, block, key.modulus.get(), basis).get(), sink));
    if (length < BLOCK_SIZE) return sink.bytes();
  }
}

std::vector<std::uint8_t> decrypt(const std::vector<std::uint8_t>& cipher, const Key& key) {
  MemorySource source(cipher);
  std::vector<std::uint8_t> plain;
  BigInt c;
  while (read_integer_into(source, c).ok()) {
    const std::vector<std::uint8_t> block = decrypt_block(c.get(), key.primes);
    plain.insert(plain.end(), block.begin(), block.end());
  }
  Block last{};
  if (plain.size() >= BLOCK_SIZE) std::copy(plain.end() - BLOCK_SIZE, plain.end(), last.begin());
  const std::size_t kept = unfilled_length(last).value_or(BLOCK_SIZE);
  plain.resize(plain.size() - (BLOCK_SIZE - kept));
  return plain;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[1], "encrypt") != 0 && std::strcmp(argv[1], "decrypt") != 0)) {
    std::fprintf(stderr, "usage: vandrel_reference encrypt|decrypt INPUT OUTPUT KEY\n");
    return 2;
  }
  const std::vector<std::uint8_t> key_bytes = read_file(argv[4]);
  MemorySource key_source(key_bytes);
  Result<Key> key = read_key_file(key_source);
  if (!key.ok()) {
    std::fprintf(stderr, "vandrel_reference: cannot read the key\n");
    return 1;
  }
  const std::vector<std::uint8_t> input = read_file(argv[2]);
  const bool encrypting = std::strcmp(argv[1], "encrypt") == 0;
  const std::vector<std::uint8_t> output =
      encrypting ? encrypt(input, key.value()) : decrypt(input, key.value());
  return write_file(argv[3], output) ? 0 : 1;
}
