/*
 * Answers each check from the compiler runtime's record of processor features, keeping no state of
 * its own.
 */
#include "cipher/kernels/processor_units.hpp"

namespace vandrel {

ProcessorUnits ProcessorUnits::of_this_processor() {
  return {.ifma = cpu_has_ifma(), .avx512 = cpu_has_avx512(), .avx2 = cpu_has_avx2()};
}

bool cpu_has_ifma() {
  // Fills the record that the next line reads; a caller running before the runtime's own
  // constructor would otherwise find it empty.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
}

bool cpu_has_avx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}

bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace vandrel
