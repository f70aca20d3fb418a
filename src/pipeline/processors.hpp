// How many processors the loops may keep busy.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

// The processors this process may run on: its affinity mask, capped by the CPU quota of its own
// cgroup and of the cgroups above it (cgroup v2's cpu.max, v1's cpu.cfs_quota_us); at least 1.
std::size_t available_cpus();

// The whole processors that a cgroup v2 cpu.max of `cpu_max` allows, rounded up ("200000 100000"
// is 2, "150000 100000" is 2), or 0 for no quota ("max 100000") and for text it cannot read.
std::size_t cpus_of_quota(const std::string& cpu_max);

// The same for cgroup v1: cpu.cfs_quota_us (-1 for none) over cpu.cfs_period_us.
std::size_t cpus_of_v1_quota(const std::string& quota_us, const std::string& period_us);

// Reads a small file of the kernel's; none where it cannot.
using KernelFileReader = std::function<std::optional<std::string>(const std::string& path)>;

// The whole processors that the CPU quotas of the process's cgroups allow, or 0 for none: from
// /proc/self/cgroup's text (`cgroups`) and the mount table (`mounts`, /proc/self/mountinfo), the
// quota of each cgroup the process is in, and of every cgroup above it that its mount shows, read
// with `read`; the smallest counts. A cgroup v1 mount made at a cgroup of its own (a container's
// view) is read at its root where the process's path lies outside it.
std::size_t cgroup_cpu_limit(std::string_view cgroups, std::string_view mounts,
                             const KernelFileReader& read);

}  // namespace vandrel
