// Which of several steps that give the same results runs fastest on this processor: each is timed
// in turns and keeps the best of its turns, so that a turn which the machine slowed down does not
// decide. Time is counted in time stamp counter ticks, which need no system call (the process may
// already be confined); only their order matters.
#pragma once

#include <x86intrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vandrel {

// The ticks that `run()` takes.
template <typename Run>
std::uint64_t ticks_of(Run&& run) {
  const std::uint64_t start = __rdtsc();
  run();
  return __rdtsc() - start;
}

// The candidate whose best turn of `ticks(candidate)` is the least (the first of equals); a lone
// candidate is taken untimed, and none comes of none.
template <typename Candidate, typename Ticks>
std::optional<Candidate> fastest_of(const std::vector<Candidate>& candidates, Ticks ticks) {
  if (candidates.empty()) return std::nullopt;
  constexpr int TURNS = 5;
  std::vector<std::uint64_t> best(candidates.size(), UINT64_MAX);
  for (int turn = 0; turn < TURNS && candidates.size() > 1; ++turn) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      best[i] = std::min(best[i], ticks(candidates[i]));
    }
  }
  return candidates[static_cast<std::size_t>(std::min_element(best.begin(), best.end()) -
                                             best.begin())];
}

}  // namespace vandrel
