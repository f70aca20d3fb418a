/*
 * Starts from the affinity mask's count and lowers it when the cgroup's quota, which
 * cpus_of_quota() turns into whole processors, is smaller.
 */
#include "stream/processors.hpp"

#include <sched.h>

#include <fstream>
#include <sstream>
#include <string>

namespace vandrel {

std::size_t cpus_of_quota(const std::string& cpu_max) {
  std::istringstream text(cpu_max);
  std::string quota;
  unsigned long period = 0;
  if (!(text >> quota >> period) || quota == "max" || period == 0) return 0;
  try {
    const unsigned long allowed = std::stoul(quota);
    // Adding period - 1 makes the division round up: 50000 of 100000 gives 149999 / 100000 = 1,
    // where plain division would give 0, the value for no quota.
    return static_cast<std::size_t>((allowed + period - 1) / period);
  } catch (const std::exception&) {
    return 0;
  }
}

namespace {

// The whole processors that the cgroup's quota allows, or 0 for none.
std::size_t cgroup_cpu_quota() {
  std::ifstream file("/sys/fs/cgroup/cpu.max");
  std::string line;
  if (!std::getline(file, line)) return 0;
  return cpus_of_quota(line);
}

}  // namespace

std::size_t available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // This count stands if the affinity call fails.
  std::size_t count = 1;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    count = static_cast<std::size_t>(CPU_COUNT(&set));
  }
  const std::size_t quota = cgroup_cpu_quota();
  if (quota > 0 && quota < count) count = quota;
  return count;
}

}  // namespace vandrel
