// OrderedPool runs one piece of work per job on worker threads and hands the jobs back in the
// order they were submitted. The thread that submits and collects does the ordered steps around
// the work (reading, drawing, writing); the workers do only the work, which must not throw.
//
// Every worker thread is owned by the pool and joined on every path, also when the pool is
// dropped with jobs still in flight. A thread that cannot be created is no error: the pool runs
// with those it has, and with none the collecting thread does all the work itself.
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
  // `work` runs on a worker thread with that worker's index (0 to threads() - 1), or in collect()
  // with index threads(), so that each thread can keep scratch state of its own.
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

  // The oldest job, once its work is done. There must be one in flight. Until it is done, the
  // calling thread works on jobs that no worker has taken yet, as worker threads().
  std::unique_ptr<Job> collect() {
    std::unique_lock lock(mutex_);
    while (!jobs_.front().done) {
      Slot* next = untaken();
      if (next == nullptr) {
        done_.wait(lock, [this] { return jobs_.front().done; });
        break;
      }
      next->taken = true;
      lock.unlock();
      work_(*next->job, workers_.size());
      lock.lock();
      next->done = true;
    }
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

  // The oldest job that nobody works on yet, or none.
  Slot* untaken() {
    for (Slot& slot : jobs_) {
      if (!slot.taken) return &slot;
    }
    return nullptr;
  }

  void serve(std::size_t index) {
    std::unique_lock lock(mutex_);
    while (true) {
      Slot* next = nullptr;
      wanted_.wait(lock, [&] {
        next = untaken();
        return stopping_ || next != nullptr;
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
