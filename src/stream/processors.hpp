// How many processors the loops may keep busy.
#pragma once

#include <cstddef>

namespace vandrel {

// The processors this process may run on: its affinity mask, capped by the CPU quota of its cgroup
// where one is set (cgroup v2 cpu.max); at least 1.
std::size_t available_cpus();

}  // namespace vandrel
