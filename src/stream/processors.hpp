// How many processors the loops may keep busy.
#pragma once

#include <cstddef>
#include <string>

namespace vandrel {

// The processors this process may run on: its affinity mask, capped by the CPU quota of its cgroup
// where one is set (cgroup v2 cpu.max); at least 1.
std::size_t available_cpus();

// The whole processors that a cgroup v2 cpu.max of `cpu_max` allows, rounded up ("200000 100000"
// is 2, "150000 100000" is 2), or 0 for no quota ("max 100000") and for text it cannot read.
std::size_t cpus_of_quota(const std::string& cpu_max);

}  // namespace vandrel
