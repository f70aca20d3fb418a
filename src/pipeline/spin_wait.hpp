// A short spin before a thread sleeps on a hand-over: one that comes within some tens of
// microseconds (a chunk submitted, a chunk done) is taken without sleeping and being woken, which
// costs a futex call on each side and, on a virtual machine, an interrupt between processors:
// measured there, the wake-ups took the feeding thread's time once several workers slept on each
// chunk. But where the processors are shared with other work (more threads than processors: other
// runs, a busy machine), the thread that would hand over is often not running, and the spin only
// takes a processor from it. So each waiter learns: a spin that ends in a hand-over lets the next
// spin twice as long, one that ends in nothing halves it, down to none (a hand-over found at
// once lets it spin again). Measured on 15 processors: three decrypts at once took 0.12 s (0.14 s
// with the spin always whole), three encrypts 0.54 s (0.60 s).
#pragma once

#include <algorithm>

namespace vandrel {

class Spinner {
 public:
  // About 30 to 60 microseconds of pause instructions on current x86-64 processors.
  static constexpr int MOST_SPINS = 2048;
  static constexpr int LEAST_SPINS = 16;

  // Spins until `ready()` holds or this waiter's spins have passed; returns whether it holds.
  template <typename Ready>
  bool spin_until(Ready ready) {
    for (int spin = 0; spin < spins_; ++spin) {
      if (ready()) return came();
      __builtin_ia32_pause();
    }
    if (ready()) return came();
    spins_ = spins_ > LEAST_SPINS ? spins_ / 2 : 0;
    return false;
  }

 private:
  bool came() {
    spins_ = std::min(MOST_SPINS, std::max(LEAST_SPINS, spins_ * 2));
    return true;
  }

  int spins_ = MOST_SPINS;
};

}  // namespace vandrel
