#include "stream/processors.hpp"

#include <gtest/gtest.h>
#include <sched.h>

namespace vandrel {
namespace {

// At least one, and never more than the affinity mask allows.
TEST(ProcessorsTest, AsManyAsTheProcessMayRunOnAndAtLeastOne) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_GE(available_cpus(), 1U);
  EXPECT_LE(available_cpus(), static_cast<std::size_t>(CPU_COUNT(&set)));
}

// cgroup v2's cpu.max: "QUOTA PERIOD" in microseconds, or "max PERIOD".
TEST(ProcessorsTest, TheQuotaIsRoundedUpToWholeProcessors) {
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

}  // namespace
}  // namespace vandrel
