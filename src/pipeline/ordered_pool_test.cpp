#include "pipeline/ordered_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <vector>

namespace vandrel {
namespace {

struct Job {
  int number = 0;
  int result = 0;
  std::size_t worker = 0;
};

// Work that takes longer for some jobs than for others, so that they finish out of order.
void slow_square(Job& job, std::size_t worker) {
  if (job.number % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
  job.result = job.number * job.number;
  job.worker = worker;
}

TEST(OrderedPoolThreadsTest, JobsComeBackInTheOrderTheyWentIn) {
  for (const std::size_t threads : {0UL, 1UL, 3UL}) {
    SCOPED_TRACE(threads);
    OrderedPool<Job> pool(threads, slow_square);
    EXPECT_EQ(pool.threads(), threads);
    int next = 0;
    for (int collected = 0; collected < 100;) {
      if (next < 100 && pool.in_flight() < 5) {
        pool.submit(std::make_unique<Job>(Job{next++}));
        continue;
      }
      const std::unique_ptr<Job> job = pool.collect().job;
      EXPECT_EQ(job->number, collected);
      EXPECT_EQ(job->result, collected * collected);
      EXPECT_LE(job->worker, threads);  // threads: the collecting thread
      ++collected;
    }
  }
}

TEST(OrderedPoolThreadsTest, APoolDroppedWithJobsInFlightJoinsItsThreads) {
  std::atomic<int> started = 0;
  std::atomic<int> finished = 0;
  {
    OrderedPool<Job> pool(2, [&](Job& job, std::size_t) {
      ++started;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      job.result = 1;
      ++finished;
    });
    for (int i = 0; i < 10; ++i) pool.submit(std::make_unique<Job>());
  }
  // Jobs not yet taken when the pool went were dropped; those taken were finished before its
  // threads were joined, so none is still running here.
  EXPECT_EQ(finished.load(), started.load());
  EXPECT_LE(started.load(), 10);
}

// The in-order stage runs on any thread, never two at once, in the order the jobs went in, and
// not at all after it failed; each job's outcome comes back with it.
TEST(OrderedPoolThreadsTest, TheInOrderStageRunsOneJobAtATimeInOrderUntilItFails) {
  for (const std::size_t threads : {0UL, 1UL, 3UL}) {
    SCOPED_TRACE(threads);
    std::atomic<int> running = 0;
    std::vector<int> passed;  // written only inside the stage
    OrderedPool<Job> pool(threads, slow_square, [&](Job& job) -> Result<void> {
      EXPECT_EQ(++running, 1);
      passed.push_back(job.number);
      std::this_thread::sleep_for(std::chrono::microseconds(job.number % 2 == 0 ? 200 : 0));
      --running;
      if (job.number == 60) return IoError(ErrorKind::Other, "job 60");
      return {};
    });
    int next = 0;
    for (int collected = 0; collected < 100;) {
      if (next < 100 && pool.in_flight() < 6) {
        pool.submit(std::make_unique<Job>(Job{next++}));
        continue;
      }
      const OrderedPool<Job>::Collected job = pool.collect();
      EXPECT_EQ(job.job->number, collected);
      EXPECT_EQ(job.in_order.ok(), collected != 60);
      ++collected;
    }
    std::vector<int> expected(61);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(passed, expected);
  }
}

}  // namespace
}  // namespace vandrel
