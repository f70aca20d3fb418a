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

}  // namespace
}  // namespace vandrel
