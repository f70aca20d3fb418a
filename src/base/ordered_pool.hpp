// OrderedPool runs one piece of work per job on worker threads and hands the jobs back in the
// order they were submitted. The thread that submits and collects does the ordered steps around
// the work (reading, drawing, writing); the workers do only the work, which must not throw.
//
// Every worker thread is owned by the pool and joined on every path, also when the pool is
// dropped with jobs still in flight. A thread that cannot be created is no error: the pool runs
// with those it has, and with none it does the work itself, in collect().
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vandrel {

// The processors this process may run on: its affinity mask, capped by the CPU quota of its cgroup
// where one is set (cgroup v2 cpu.max); at least 1.
std::size_t available_cpus();

template <typename Job>
class OrderedPool {
 public:
  // `work` runs on a worker thread with that worker's index (0 to threads - 1), so that each
  // worker can keep scratch state of its own; with no workers it runs with index 0 in collect().
  OrderedPool(std::size_t threads, std::function<void(Job&, std::size_t)> work)
      : work_(std::move(work)) {
    for (std::size_t i = 0; i < threads; ++i) {
      try {
        workers_.emplace_back([this, i] { serve(i); });
      } catch (const std::system_error&) {
        break;  // no more threads to be had: go on with those there are
      }
    }
  }

  ~OrderedPool() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wanted_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  std::size_t threads() const { return workers_.size(); }
  std::size_t in_flight() const { return jobs_.size(); }

  void submit(std::unique_ptr<Job> job) {
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back(Slot{std::move(job), false, false});
    }
    wanted_.notify_one();
  }

  // The oldest job, once its work is done. There must be one in flight.
  std::unique_ptr<Job> collect() {
    std::unique_lock lock(mutex_);
    if (workers_.empty()) {
      Slot& oldest = jobs_.front();
      lock.unlock();
      work_(*oldest.job, 0);
      lock.lock();
      oldest.done = true;
    }
    done_.wait(lock, [this] { return jobs_.front().done; });
    std::unique_ptr<Job> job = std::move(jobs_.front().job);
    jobs_.pop_front();
    return job;
  }

 private:
  struct Slot {
    std::unique_ptr<Job> job;
    bool taken;
    bool done;
  };

  void serve(std::size_t index) {
    std::unique_lock lock(mutex_);
    while (true) {
      Slot* next = nullptr;
      wanted_.wait(lock, [&] {
        if (stopping_) return true;
        for (Slot& slot : jobs_) {
          if (!slot.taken) {
            next = &slot;
            return true;
          }
        }
        return false;
      });
      if (stopping_) return;
      next->taken = true;
      Job& job = *next->job;
      lock.unlock();
      work_(job, index);
      lock.lock();
      // Slots only leave the front, and only once done: `next` is still there.
      next->done = true;
      done_.notify_one();
    }
  }

  std::function<void(Job&, std::size_t)> work_;
  std::mutex mutex_;
  std::condition_variable wanted_;  // a job to take, or stopping
  std::condition_variable done_;    // a job's work finished
  std::deque<Slot> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;  // joined by the destructor, before any member goes
};

}  // namespace vandrel
