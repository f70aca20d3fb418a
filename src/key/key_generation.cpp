#include "key/key_generation.hpp"

#include <sys/stat.h>

#include "key/key_file.hpp"
#include "record/buffered_file.hpp"

namespace vandrel {
namespace {

// An odd candidate of exactly PRIME_BITS bits, redrawn afresh until the test accepts it. There is
// no sieve and no stepping to the next odd number: every draw is a new uniform one.
BigInt draw_prime(RandomState& random, const BigInt& low, const BigInt& high) {
  while (true) {
    BigInt candidate = gen_random_integer(random, low.get(), high.get());
    mpz_setbit(candidate.get(), 0);
    if (mpz_probab_prime_p(candidate.get(), PRIME_TEST_REPS) != 0) return candidate;
  }
}

// Reduces the permission bits of an existing key file to KEY_FILE_MODE less the umask; a new file
// already has them. Devices and other special files are left alone.
Result<void> restrict_permissions(const FileDescriptor& file) {
  Result<struct stat> info = file.status();
  if (!info.ok()) return info.error();
  if (!S_ISREG(info.value().st_mode)) return {};
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const mode_t wanted = KEY_FILE_MODE & ~mask;
  if ((info.value().st_mode & 07777) == wanted) return {};
  if (::fchmod(file.get(), wanted) != 0) return IoError::last_os_error();
  return {};
}

}  // namespace

Result<Key> gen_key_file(ByteSink& sink, RandomState& random) {
  BigInt low;
  BigInt high;
  mpz_setbit(low.get(), PRIME_BITS - 1);
  mpz_setbit(high.get(), PRIME_BITS);

  Key key;
  key.primes.reserve(PRIME_COUNT);
  for (std::size_t i = 0; i < PRIME_COUNT; ++i) key.primes.push_back(draw_prime(random, low, high));
  key.modulus = product_of(key.primes);
  key.prime_bits = PRIME_BITS;
  key.slot_bits = SLOT_BITS;

  if (Result<void> written = write_key_file(key, sink); !written.ok()) return written.error();
  if (Result<void> flushed = sink.flush(); !flushed.ok()) return flushed.error();
  return key;
}

Result<void> run_genkey(const std::string& path, const SeedSource& seeds,
                        const std::function<void()>& confine) {
  // The seed comes first: when it cannot be had, no file has been touched.
  Result<SeedBytes> seed = seeds();
  if (!seed.ok()) return seed.error();
  Result<FileDescriptor> file = FileDescriptor::create_for_writing(path, KEY_FILE_MODE);
  if (!file.ok()) return file.error();
  if (Result<void> restricted = restrict_permissions(file.value()); !restricted.ok()) {
    return restricted;
  }
  if (confine) confine();
  BufferedWriter sink(std::move(file).value());
  RandomState random(seed.value());
  Result<Key> key = gen_key_file(sink, random);
  if (!key.ok()) return key.error();
  return {};
}

}  // namespace vandrel
