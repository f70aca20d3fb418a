/*
 * Counts the processors the process may use by taking its affinity mask and lowering that count to
 * the tightest CPU quota found. The quota search joins two kernel texts: the process's cgroup
 * lines say which cgroups it is in, and the mount table says under which directories their files
 * appear. From each matching directory up to its mount point, quota files are read through a
 * caller-supplied reader and turned into whole processors. Throughout, 0 means "no limit", so
 * unreadable or malformed input drops out of the minimum instead of winning it.
 */
#include "pipeline/processors.hpp"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace vandrel {
namespace {

// std::stoul stops at the first character that is no digit, so the newline ending a kernel file
// does no harm. It throws on text without a number or out of range, which becomes nullopt here.
std::optional<unsigned long> number_of(const std::string& text) {
  try {
    std::size_t used = 0;
    const unsigned long value = std::stoul(text, &used);
    if (used == 0) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Empty parts are kept, and empty text gives one empty part, not none: cgroup_cpu_limit recognises
// v2's line by exactly that.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A cgroup file system's mount: where it shows which cgroup, and which version it is.
struct CgroupMount {
  std::string root;   // the cgroup at the mount point ("/" for the whole hierarchy)
  std::string point;  // where it is mounted
  bool v2 = false;
  std::vector<std::string> controllers;  // v1: the controllers of the hierarchy ("cpu", ...)
};

// The cgroup mounts of mountinfo: "36 35 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu".
std::vector<CgroupMount> cgroup_mounts(std::string_view mounts) {
  std::vector<CgroupMount> found;
  std::istringstream lines{std::string(mounts)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point, field;
    if (!(fields >> id >> parent >> numbers >> root >> point)) continue;
    // The optional fields before "-" vary in number, so they are skipped up to it. A line without
    // "-" runs out here and is dropped by the next extraction.
    while (fields >> field && field != "-") {
    }
    std::string type, source, options;
    if (!(fields >> type >> source >> options)) continue;
    if (type != "cgroup" && type != "cgroup2") continue;
    found.push_back(CgroupMount{root, point, type == "cgroup2", split(options, ',')});
  }
  return found;
}

// The directories of `path`'s cgroup and of those above it, under `mount`, the deepest first.
std::vector<std::string> cgroup_directories(const CgroupMount& mount, const std::string& path) {
  std::string inside = "/";
  // For a mount of the whole hierarchy the path applies as it stands. Otherwise the mount's root
  // is cut off, and only at a component's end: root "/docker/abc" is no prefix of "/docker/abcd".
  // A path outside the root leaves "/", the mount point itself.
  if (mount.root == "/") {
    inside = path;
  } else if (path.compare(0, mount.root.size(), mount.root) == 0 &&
             (path.size() == mount.root.size() || path[mount.root.size()] == '/')) {
    inside = path.substr(mount.root.size());
  }
  std::vector<std::string> directories;
  std::string directory = mount.point + (inside == "/" ? "" : inside);
  // With point "/sys/fs/cgroup" and path "/a/b" this gives "/sys/fs/cgroup/a/b",
  // "/sys/fs/cgroup/a" and "/sys/fs/cgroup"; the length test keeps it from climbing above the
  // mount.
  while (true) {
    directories.push_back(directory);
    if (directory.size() <= mount.point.size()) break;
    directory.resize(directory.rfind('/'));
  }
  return directories;
}

// The smaller of two limits, 0 being none.
std::size_t tighter(std::size_t a, std::size_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

std::optional<std::string> read_kernel_file(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  // Read to the end of the stream rather than by size, since files in /proc report a size of 0.
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

std::size_t cpus_of_quota(const std::string& cpu_max) {
  std::istringstream text(cpu_max);
  std::string quota;
  unsigned long period = 0;
  if (!(text >> quota >> period) || quota == "max" || period == 0) return 0;
  const std::optional<unsigned long> allowed = number_of(quota);
  if (!allowed) return 0;
  // Adding period - 1 before dividing rounds up: 150000 over 100000 is 249999 / 100000 = 2.
  return static_cast<std::size_t>((*allowed + period - 1) / period);
}

std::size_t cpus_of_v1_quota(const std::string& quota_us, const std::string& period_us) {
  // Must come before number_of: std::stoul accepts a minus sign and wraps, which would make -1 a
  // huge quota.
  if (quota_us.find('-') != std::string::npos) return 0;  // -1: no quota
  const std::optional<unsigned long> quota = number_of(quota_us);
  const std::optional<unsigned long> period = number_of(period_us);
  if (!quota || !period || *period == 0) return 0;
  return static_cast<std::size_t>((*quota + *period - 1) / *period);
}

std::size_t cgroup_cpu_limit(std::string_view cgroups, std::string_view mounts,
                             const KernelFileReader& read) {
  const std::vector<CgroupMount> all = cgroup_mounts(mounts);
  std::size_t limit = 0;
  std::istringstream lines{std::string(cgroups)};
  for (std::string line; std::getline(lines, line);) {
    // "ID:CONTROLLERS:PATH"; v2's line has no controllers.
    const std::size_t first = line.find(':');
    // A missing first colon is passed on as npos, because npos + 1 would wrap to 0 and search from
    // the line's start.
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::vector<std::string> controllers =
        split(line.substr(first + 1, second - first - 1), ',');
    // Everything after the second colon, so a path may itself contain colons.
    const std::string path = line.substr(second + 1);
    const bool v2 = controllers.size() == 1 && controllers.front().empty();
    if (!v2 && std::ranges::find(controllers, "cpu") == controllers.end()) continue;
    for (const CgroupMount& mount : all) {
      // A v2 line is looked up in v2 mounts only and a v1 line in v1 mounts, as a machine can have
      // both at once.
      if (mount.v2 != v2) continue;
      if (!v2 && std::ranges::find(mount.controllers, "cpu") == mount.controllers.end()) continue;
      for (const std::string& directory : cgroup_directories(mount, path)) {
        if (v2) {
          // A directory without a readable cpu.max sets no limit, and the walk goes on to its
          // parent.
          if (const std::optional<std::string> cpu_max = read(directory + "/cpu.max")) {
            limit = tighter(limit, cpus_of_quota(*cpu_max));
          }
          continue;
        }
        const std::optional<std::string> quota = read(directory + "/cpu.cfs_quota_us");
        const std::optional<std::string> period = read(directory + "/cpu.cfs_period_us");
        if (quota && period) limit = tighter(limit, cpus_of_v1_quota(*quota, *period));
      }
    }
  }
  return limit;
}

std::size_t available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Stays 1 if the affinity call fails, so the result is at least 1 whatever the quota says.
  std::size_t count = 1;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    count = static_cast<std::size_t>(CPU_COUNT(&set));
  }
  const std::optional<std::string> cgroups = read_kernel_file("/proc/self/cgroup");
  const std::optional<std::string> mounts = read_kernel_file("/proc/self/mountinfo");
  if (cgroups && mounts) {
    const std::size_t quota = cgroup_cpu_limit(*cgroups, *mounts, read_kernel_file);
    // A quota only lowers the count: 8 processors in the mask and a quota of 2 give 2, while a
    // quota of 16, or 0 for none, leaves 8.
    if (quota > 0 && quota < count) count = quota;
  }
  return count;
}

}  // namespace vandrel
