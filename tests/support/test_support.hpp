// Helpers shared by the unit and end-to-end tests.
#pragma once

#include <gmpxx.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/big_int.hpp"
#include "key/key.hpp"
#include "random/random_state.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define VANDREL_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANDREL_UNDER_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define VANDREL_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VANDREL_UNDER_TSAN 1
#endif
#endif

namespace vandrel::testing {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text);
Bytes from_hex(std::string_view hex);  // "01 00 ff", spaces ignored
std::string to_hex(const Bytes& bytes);

mpz_class to_mpz(const BigInt& value);
BigInt from_mpz(const mpz_class& value);

// Runs `action`, which must take the fatal path; returns the fatal message.
std::string fatal_message(const std::function<void()>& action);

// A seed source that always gives the seed of `value`.
SeedSource seed_source(std::uint64_t value);

// The key that gen_key_file makes from the seed 20261217, and its file bytes.
const Bytes& fixture_key_file();
Key fixture_key();

// A value whose magnitude has `bytes` bytes of a pattern, the top one non-zero; negative for a
// negative `sign`.
mpz_class value_of_length(std::size_t bytes, int sign);

// The integer record of `value`.
Bytes record_of(const mpz_class& value);

// Where the complete records of a stream of records end, in order.
std::vector<std::size_t> record_ends(const Bytes& records);

// A key of the given (small) primes, with its modulus.
Key key_of(const std::vector<long>& primes);

// The key file of the given primes (any number of them, zero and repeats included), with the
// parameters 211 and 80.
Bytes key_file_of(const std::vector<mpz_class>& primes);

// A directory under the system's temporary directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path(std::string_view name) const;

  // Removes the file at `path` if it exists. A path outside this directory is never touched: the
  // test fails instead (tests run as root, where removing a device node harms the machine).
  void remove(const std::string& path) const;

 private:
  std::filesystem::path root_;
};

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);
void append_file(const std::string& path, const Bytes& bytes);

// Opens the FIFO at `path` for writing once a reader has opened it, waiting at most `limit` (a
// program that died before it opened the FIFO would otherwise hold the test forever). Returns the
// descriptor, in blocking mode, or -1 after the limit.
int open_fifo_for_writing(const std::string& path, std::chrono::milliseconds limit);

// Writes `bytes` to the descriptor and closes it.
void write_and_close(int fd, const Bytes& bytes);

}  // namespace vandrel::testing
