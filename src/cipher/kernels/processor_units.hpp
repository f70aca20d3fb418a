// Which vector units this processor has, as the kernels' steps need them. Every step that runs on
// them is reached only after one of these checks, so the program runs on any x86-64.
#pragma once

namespace vandrel {

struct ProcessorUnits {
  bool ifma;    // AVX-512 F and IFMA
  bool avx512;  // AVX-512 F
  bool avx2;

  static ProcessorUnits of_this_processor();
};

bool cpu_has_ifma();    // false under valgrind, which does not emulate AVX-512
bool cpu_has_avx512();  // AVX-512 F
bool cpu_has_avx2();

}  // namespace vandrel
