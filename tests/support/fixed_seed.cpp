// A test-only library that the end-to-end tests put in front of the C library with LD_PRELOAD:
// getrandom fills its buffer with the seed in VANDREL_TEST_SEED (a decimal number, least
// significant byte first, zeros after it), so that runs of the program draw the same noise. Without
// that variable the C library's getrandom answers. Never installed.
#include <dlfcn.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" ssize_t getrandom(void* buffer, std::size_t length, unsigned int flags) {
  const char* seed = std::getenv("VANDREL_TEST_SEED");
  if (seed == nullptr) {
    using Getrandom = ssize_t (*)(void*, std::size_t, unsigned int);
    auto* real = reinterpret_cast<Getrandom>(dlsym(RTLD_NEXT, "getrandom"));
    return real(buffer, length, flags);
  }
  const std::uint64_t value = std::strtoull(seed, nullptr, 10);
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::memset(bytes, 0, length);
  for (std::size_t i = 0; i < length && i < sizeof value; ++i) {
    bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  }
  return static_cast<ssize_t>(length);
}
