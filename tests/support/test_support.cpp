/*
 * Supplies tests with byte and number conversions, repeatable keys and records, and files in a
 * directory that is removed afterwards. Keys and records pass through the program's own writers
 * into memory, so tests get real encoded bytes without touching the disk. The fixture key file is
 * generated once per process and parsed anew for each key asked for.
 */
#include "support/test_support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/fatal.hpp"
#include "io/memory_stream.hpp"
#include "key/key_file.hpp"
#include "key/key_generation.hpp"
#include "record/integer_record.hpp"

namespace vandrel::testing {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes from_hex(std::string_view hex) {
  Bytes bytes;
  std::string digits;
  for (const char c : hex) {
    if (c != ' ') digits += c;
  }
  // Spaces are already gone, so digits pair up across them: "0a ff" gives 10 and 255. A last digit
  // without a partner is ignored.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string to_hex(const Bytes& bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    if (!text.empty()) text += ' ';
    text += DIGITS[byte >> 4];
    text += DIGITS[byte & 15];
  }
  return text;
}

mpz_class to_mpz(const BigInt& value) { return mpz_class(value.get()); }

BigInt from_mpz(const mpz_class& value) {
  BigInt result;
  // mpz_set copies the number, so the result does not depend on the argument's lifetime.
  mpz_set(result.get(), value.get_mpz_t());
  return result;
}

std::string fatal_message(const std::function<void()>& action) {
  try {
    action();
  } catch (const FatalError& error) {
    return error.message();
  }
  ADD_FAILURE() << "the fatal path was not taken";
  return "";
}

SeedSource seed_source(std::uint64_t value) {
  // The value is captured by copy, so the source can outlive this call, and each request is
  // answered from the same value.
  return [value] { return Result<SeedBytes>(seed_of(value)); };
}

const Bytes& fixture_key_file() {
  // The static is filled on first use from a random state with a constant seed; later calls return
  // the same bytes.
  static const Bytes bytes = [] {
    MemorySink sink;
    RandomState random(20261217);
    EXPECT_TRUE(gen_key_file(sink, random).ok());
    return sink.bytes();
  }();
  return bytes;
}

Key fixture_key() {
  MemorySource source(fixture_key_file());
  Result<Key> key = read_key_file(source);
  return std::move(key).value();
}

mpz_class value_of_length(std::size_t bytes, int sign) {
  Bytes magnitude(bytes);
  for (std::size_t i = 0; i < bytes; ++i) {
    // Multiplying by 97 alone would repeat every 256 bytes; adding i / 256 shifts each block, so
    // byte 256 is 1 where byte 0 is 0.
    magnitude[i] = static_cast<std::uint8_t>(i * 97 + i / 256);
  }
  // The last byte is the most significant one, and being non-zero it makes the number exactly
  // `bytes` long. The length must be at least 1.
  magnitude.back() = 0xA5;
  mpz_class value;
  // The first -1 means least significant byte first; the sign is applied afterwards, as mpz_import
  // reads only magnitudes.
  mpz_import(value.get_mpz_t(), bytes, -1, 1, -1, 0, magnitude.data());
  return sign < 0 ? mpz_class(-value) : value;
}

Bytes record_of(const mpz_class& value) {
  MemorySink sink;
  static_cast<void>(write_integer(value.get_mpz_t(), sink));
  return sink.bytes();
}

std::vector<std::size_t> record_ends(const Bytes& records) {
  std::vector<std::size_t> ends;
  std::size_t at = 0;
  // Stops at the first place without a header or whose record would run past the buffer, so a cut
  // last record adds no end.
  for (std::optional<RecordHeader> header;
       (header = header_at(records, at)) && record_end(at, *header) <= records.size();) {
    at = static_cast<std::size_t>(record_end(at, *header));
    ends.push_back(at);
  }
  return ends;
}

Key key_of(const std::vector<long>& primes) {
  Key key;
  for (const long prime : primes) key.primes.push_back(from_mpz(mpz_class(prime)));
  key.modulus = product_of(key.primes);
  // The widths are fixed and not derived from the primes given, which may be much smaller.
  key.prime_bits = 211;
  key.slot_bits = 80;
  return key;
}

Bytes key_file_of(const std::vector<mpz_class>& primes) {
  Key key;
  for (const mpz_class& prime : primes) key.primes.push_back(from_mpz(prime));
  key.prime_bits = 211;
  key.slot_bits = 80;
  MemorySink sink;
  EXPECT_TRUE(write_key_file(key, sink).ok());
  return sink.bytes();
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vandrel-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so pattern holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

TempDir::~TempDir() {
  // The overload with an error code is used so that a failed removal does not throw from the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string TempDir::path(std::string_view name) const { return (root_ / name).string(); }

void TempDir::remove(const std::string& path) const {
  // The path is compared as text after resolving "..": under root /tmp/d,
  // "/tmp/d/sub/../../theirs" becomes "../theirs" and is refused. The root itself gives ".".
  const std::filesystem::path inside =
      std::filesystem::path(path).lexically_normal().lexically_relative(root_);
  if (inside.empty() || *inside.begin() == ".." || *inside.begin() == ".") {
    ADD_FAILURE() << "refusing to remove " << path << ", outside the test's directory " << root_;
    return;
  }
  ::unlink(path.c_str());
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void append_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

int open_fifo_for_writing(const std::string& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // With O_NONBLOCK, opening a FIFO that has no reader fails at once with ENXIO instead of
    // waiting without limit.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      // The flag has been cleared again, so the caller's writes wait when the FIFO is full.
      return fd;
    }
    // Only ENXIO is worth another try; any other error, or a passed deadline, gives -1.
    if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // no reader yet
  }
}

void write_and_close(int fd, const Bytes& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // A write may take only part of the bytes, so the loop goes on from where it stopped; an error
    // ends it and the descriptor is still closed.
    const ssize_t put = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (put <= 0) break;
    at += static_cast<std::size_t>(put);
  }
  ::close(fd);
}

}  // namespace vandrel::testing
