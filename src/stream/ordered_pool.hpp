// OrderedPool runs one piece of work per job on worker threads and hands the jobs back in the
// order they were submitted. The thread that submits and collects does the ordered stages around
// the work (reading, drawing, writing); the workers do only the work, which must not throw.
//
// Every worker thread is owned by the pool and joined on every path, also when the pool is
// dropped with jobs still in flight. A thread that cannot be created is no error: the pool runs
// with those it has, and with none the collecting thread does all the work itself. Workers get a
// small stack of their own (WORKER_STACK_BYTES), not the main thread's limit. Work that runs out
// of memory (std::bad_alloc) is carried back with its job: collect() throws std::bad_alloc on
// the collecting thread, never on a worker.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace vandrel {

// The stack of a worker thread: the work is arithmetic on buffers of its own, and GMP takes its
// large temporaries from the heap.
inline constexpr std::size_t WORKER_STACK_BYTES = std::size_t{512} << 10;

// A thread that runs `body` on a stack of `stack_bytes` and is joined when it goes; none where it
// cannot be created.
class JoinedThread {
 public:
  static std::unique_ptr<JoinedThread> start(std::function<void()> body, std::size_t stack_bytes);
  explicit JoinedThread(std::function<void()> body) : body_(std::move(body)) {}
  ~JoinedThread();
  JoinedThread(const JoinedThread&) = delete;
  JoinedThread& operator=(const JoinedThread&) = delete;

 private:
  static void* run(void* self);

  std::function<void()> body_;
  pthread_t thread_{};
  bool started_ = false;
};

template <typename Job>
class OrderedPool {
 public:
  // `work` runs on a worker thread with that worker's index (0 to threads() - 1), or in collect()
  // with index threads(), so that each thread can keep scratch state of its own.
  OrderedPool(std::size_t threads, std::function<void(Job&, std::size_t)> work)
      : work_(std::move(work)) {
    workers_.reserve(threads);  // so that no push_back below can fail with a thread running
    for (std::size_t i = 0; i < threads; ++i) {
      std::unique_ptr<JoinedThread> worker;
      try {
        worker = JoinedThread::start([this, i] { serve(i); }, WORKER_STACK_BYTES);
      } catch (const std::bad_alloc&) {
      }
      if (!worker) break;  // no more threads to be had: go on with those there are
      workers_.push_back(std::move(worker));
    }
  }

  ~OrderedPool() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wanted_.notify_all();
    workers_.clear();  // joins every worker
  }

  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  std::size_t threads() const { return workers_.size(); }
  std::size_t in_flight() const { return jobs_.size(); }

  void submit(std::unique_ptr<Job> job) {
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back(Slot{std::move(job), false, false, false});
    }
    wanted_.notify_one();
  }

  // The oldest job, once its work is done. There must be one in flight. Until it is done, the
  // calling thread works on jobs that no worker has taken yet, as worker threads(). Throws
  // std::bad_alloc where that job's work ran out of memory.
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
      const bool worked = work_on(*next->job, workers_.size());
      lock.lock();
      next->done = true;
      next->out_of_memory = !worked;
    }
    const bool out_of_memory = jobs_.front().out_of_memory;
    std::unique_ptr<Job> job = std::move(jobs_.front().job);
    jobs_.pop_front();
    if (out_of_memory) throw std::bad_alloc();
    return job;
  }

 private:
  struct Slot {
    std::unique_ptr<Job> job;
    bool taken;
    bool done;
    bool out_of_memory;
  };

  // Whether the work could be done; false where it ran out of memory.
  bool work_on(Job& job, std::size_t index) {
    try {
      work_(job, index);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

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
      const bool worked = work_on(job, index);
      lock.lock();
      // Slots only leave the front, and only once done: `next` is still there.
      next->done = true;
      next->out_of_memory = !worked;
      done_.notify_one();
    }
  }

  std::function<void(Job&, std::size_t)> work_;
  std::mutex mutex_;
  std::condition_variable wanted_;  // a job to take, or stopping
  std::condition_variable done_;    // a job's work finished
  std::deque<Slot> jobs_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<JoinedThread>> workers_;  // joined by the destructor first
};

}  // namespace vandrel
