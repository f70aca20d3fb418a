// A short spin before a thread sleeps on a hand-over: one that comes within some tens of
// microseconds (a chunk submitted, a chunk done, a neighbour's walk) is taken without sleeping and
// being woken, which costs a futex call on each side and, on a virtual machine, an interrupt
// between processors: measured there, the wake-ups took the feeding thread's time once several
// workers slept on each chunk.
#pragma once

namespace vandrel {

// About 30 to 60 microseconds of pause instructions on current x86-64 processors.
inline constexpr int SPINS_BEFORE_SLEEP = 2048;

// Spins until `ready()` holds or SPINS_BEFORE_SLEEP pauses have passed; returns whether it holds.
template <typename Ready>
bool spin_until(Ready ready) {
  for (int spin = 0; spin < SPINS_BEFORE_SLEEP; ++spin) {
    if (ready()) return true;
    __builtin_ia32_pause();
  }
  return ready();
}

}  // namespace vandrel
