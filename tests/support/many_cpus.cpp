// A test-only library that the end-to-end tests put in front of the C library with LD_PRELOAD:
// sched_getaffinity reports the processors 0 to VANDREL_TEST_CPUS - 1, so that a run of the
// program behaves as on a machine with that many. Without that variable the C library answers.
// Never installed.
#include <dlfcn.h>
#include <sched.h>

#include <cstdlib>

extern "C" int sched_getaffinity(pid_t pid, std::size_t size, cpu_set_t* set) {
  const char* count = std::getenv("VANDREL_TEST_CPUS");
  if (count == nullptr) {
    using Getaffinity = int (*)(pid_t, std::size_t, cpu_set_t*);
    auto* real = reinterpret_cast<Getaffinity>(dlsym(RTLD_NEXT, "sched_getaffinity"));
    return real(pid, size, set);
  }
  CPU_ZERO_S(size, set);
  const unsigned long cpus = std::strtoul(count, nullptr, 10);
  for (unsigned long cpu = 0; cpu < cpus && cpu < 8 * size; ++cpu) CPU_SET_S(cpu, size, set);
  return 0;
}
