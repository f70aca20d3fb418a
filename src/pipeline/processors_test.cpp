/*
 * Checks the processor count on the running machine by its bounds alone, since the exact number
 * depends on where the test runs, and the quota arithmetic and cgroup lookup by exact values. The
 * lookup cases need no real cgroups: each supplies the two kernel texts and a map from path to
 * file content, which stands in for the file system through the reader argument.
 */
#include "pipeline/processors.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <map>

namespace vandrel {
namespace {

// At least one, and never more than the affinity mask allows.
TEST(ProcessorsTest, AsManyAsTheProcessMayRunOnAndAtLeastOne) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_GE(available_cpus(), 1U);
  // A CPU quota can make the count smaller than the mask, so only an upper bound holds here.
  EXPECT_LE(available_cpus(), static_cast<std::size_t>(CPU_COUNT(&set)));
}

// cgroup v2's cpu.max: "QUOTA PERIOD" in microseconds, or "max PERIOD".
TEST(ProcessorsTest, TheQuotaIsRoundedUpToWholeProcessors) {
  // Besides rounding, the rows cover a trailing newline, a missing or zero period and a quota that
  // is no number; these unreadable ones must give 0, the same as "max".
  const struct {
    const char* cpu_max;
    std::size_t cpus;
  } cases[] = {
      {"max 100000", 0},
      {"200000 100000", 2},
      {"150000 100000", 2},
      {"50000 100000", 1},
      {"100000 100000\n", 1},
      {"800000 100000", 8},
      {"", 0},
      {"100000", 0},
      {"100000 0", 0},
      {"quota 100000", 0},
      {"max", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(cpus_of_quota(c.cpu_max), c.cpus) << c.cpu_max;
}

TEST(ProcessorsTest, AVersionOneQuotaIsRoundedUpToWholeProcessors) {
  EXPECT_EQ(cpus_of_v1_quota("-1\n", "100000\n"), 0U);
  // 250000 over 100000 is two and a half processors, so 3.
  EXPECT_EQ(cpus_of_v1_quota("250000\n", "100000\n"), 3U);
  EXPECT_EQ(cpus_of_v1_quota("100000", "0"), 0U);
  EXPECT_EQ(cpus_of_v1_quota("", "100000"), 0U);
}

// The quota of the process's own cgroup and of those above it, on cgroup v2 alone, on a v1
// machine (whose root has no cpu.max), and in a container whose v1 mount shows its own cgroup at
// the mount's root while /proc/self/cgroup names the host's path. The smallest quota counts.
TEST(ProcessorsTest, TheQuotaOfTheProcesssOwnCgroupsCounts) {
  const std::string v2_mounts = "30 24 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
  // The tmpfs line must be passed over by its type, and the memory hierarchy by its controllers.
  // The unified mount serves the "0::" line, for which the v1 cases list no cpu.max.
  const std::string v1_mounts =
      "36 27 0:32 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
      "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
      "38 36 0:34 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
      "46 36 0:42 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n";
  // Here the mount's root equals the process's path, so nothing is left below the mount point and
  // the quota is read directly in it.
  const std::string container_mounts =
      "37 36 0:33 /docker/abc /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n";
  const struct {
    const char* name;
    std::string cgroups;
    std::string mounts;
    // Path to content; a path not listed counts as a file that cannot be read.
    std::map<std::string, std::string> files;
    // The expected limit. Where a parent is smaller, 300000 gives 3 and the parent's 150000 gives
    // 2, so 2. In the memory case, wrongly reading that hierarchy would give 1 instead of 0.
    std::size_t cpus;
  } cases[] = {
      {"v2, no quota",
       "0::/user.slice\n",
       v2_mounts,
       {{"/sys/fs/cgroup/cpu.max", "max 100000\n"},
        {"/sys/fs/cgroup/user.slice/cpu.max", "max 100000\n"}},
       0},
      {"v2, the process's own",
       "0::/a/b\n",
       v2_mounts,
       {{"/sys/fs/cgroup/a/b/cpu.max", "300000 100000\n"},
        {"/sys/fs/cgroup/a/cpu.max", "max 100000\n"}},
       3},
      {"v2, a parent's is smaller",
       "0::/a/b\n",
       v2_mounts,
       {{"/sys/fs/cgroup/a/b/cpu.max", "300000 100000\n"},
        {"/sys/fs/cgroup/a/cpu.max", "150000 100000\n"}},
       2},
      {"v1, the process's own",
       "4:memory:/x\n2:cpu,cpuacct:/job\n0::/\n",
       v1_mounts,
       {{"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "400000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       4},
      {"v1, a memory quota is no CPU quota",
       "4:memory:/x\n2:cpu,cpuacct:/\n",
       v1_mounts,
       {{"/sys/fs/cgroup/memory/x/cpu.cfs_quota_us", "100000\n"},
        {"/sys/fs/cgroup/memory/x/cpu.cfs_period_us", "100000\n"}},
       0},
      {"v1, a container's own view",
       "3:cpu:/docker/abc\n",
       container_mounts,
       {{"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "200000\n"},
        {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Paths must match the map's keys exactly, so this also checks how directories are joined: a
    // doubled or trailing slash would find nothing and lose the quota.
    const auto read = [&](const std::string& path) -> std::optional<std::string> {
      const auto found = c.files.find(path);
      if (found == c.files.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(cgroup_cpu_limit(c.cgroups, c.mounts, read), c.cpus);
  }
}

}  // namespace
}  // namespace vandrel
