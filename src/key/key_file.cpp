/*
 * Turns a Key into the text of a key file and back. Writing collects ten integer records in
 * memory, encodes them as one Base64 text and sends it out between header and trailer. Reading
 * reverses this by position, then recomputes the modulus from the primes. I/O errors are returned
 * to the caller, while most malformed content ends in fatal().
 */
#include "key/key_file.hpp"

#include <limits>
#include <string>

#include "base/fatal.hpp"
#include "io/memory_stream.hpp"
#include "key/base64.hpp"
#include "record/integer_record.hpp"

namespace vandrel {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::uint32_t to_parameter(const BigInt& value) {
  // The sign needs its own test: -1 is below the upper limit and would pass the second comparison.
  if (mpz_sgn(value.get()) < 0 ||
      mpz_cmp_ui(value.get(), std::numeric_limits<std::uint32_t>::max()) > 0) {
    fatal("key parameter is outside 32 bits: " + to_decimal(value.get()));
  }
  return static_cast<std::uint32_t>(mpz_get_ui(value.get()));
}

}  // namespace

Result<void> write_key_file(const Key& key, ByteSink& sink) {
  // The records are encoded together because Base64 works on groups of three bytes; encoding each
  // record alone could put padding in the middle of the text.
  MemorySink payload;
  for (const BigInt& prime : key.primes) static_cast<void>(write_integer(prime.get(), payload));
  static_cast<void>(write_integer(BigInt(key.prime_bits).get(), payload));
  static_cast<void>(write_integer(BigInt(key.slot_bits).get(), payload));

  const std::string text = base64_encode(payload.bytes());
  if (Result<void> w = sink.write_all(as_bytes(KEY_HEADER)); !w.ok()) return w;
  if (Result<void> w = sink.write_all(as_bytes(text)); !w.ok()) return w;
  return sink.write_all(as_bytes(KEY_TRAILER));
}

Result<Key> read_key_file(ByteSource& source) {
  Result<std::vector<std::uint8_t>> file = read_to_end(source, KEY_FILE_SIZE_LIMIT);
  if (!file.ok()) return file.error();
  const std::vector<std::uint8_t>& bytes = file.value();
  expect(bytes.size() <= KEY_FILE_SIZE_LIMIT, "key file is too large: a key file is 400 bytes");
  expect(bytes.size() >= KEY_HEADER.size() + KEY_TRAILER.size(),
         "key file is too short: it holds fewer than 40 bytes");

  // The length check above keeps this unsigned subtraction from wrapping: 39 - 20 - 20 would
  // become a huge count.
  const auto text = std::span(bytes).subspan(KEY_HEADER.size(),
                                             bytes.size() - KEY_HEADER.size() - KEY_TRAILER.size());
  auto decoded = base64_decode(text);
  if (const auto* error = std::get_if<Base64Error>(&decoded)) {
    fatal("key file is not valid Base64: " + error->describe());
  }
  const std::vector<std::uint8_t>& payload = std::get<std::vector<std::uint8_t>>(decoded);

  MemorySource records(payload);
  Key key;
  key.primes.reserve(PRIME_COUNT);
  for (std::size_t i = 0; i < PRIME_COUNT; ++i) {
    Result<BigInt> prime = read_integer(records);
    if (!prime.ok()) {
      fatal("key file holds fewer than 8 prime records: " + prime.error().describe());
    }
    key.primes.push_back(std::move(prime).value());
  }
  // Both parameters are read before either is range-checked, so a missing tenth record is returned
  // as an error even when the ninth is out of range. Anything after the tenth record stays unread.
  Result<BigInt> prime_bits = read_integer(records);
  if (!prime_bits.ok()) return prime_bits.error();
  Result<BigInt> slot_bits = read_integer(records);
  if (!slot_bits.ok()) return slot_bits.error();

  key.modulus = product_of(key.primes);
  key.prime_bits = to_parameter(prime_bits.value());
  key.slot_bits = to_parameter(slot_bits.value());
  return key;
}

}  // namespace vandrel
