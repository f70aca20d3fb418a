// OrderedPool runs one piece of work per job on worker threads and hands the jobs back in the
// order they were submitted. The thread that submits and collects does the ordered stages around
// the work (reading, drawing), and may leave one to the pool: an in-order stage (writing) that
// runs on whichever thread finished a job's work, one job at a time and in the order submitted.
// The work must not throw (but for std::bad_alloc, below).
//
// Every worker thread is owned by the pool and joined on every path, also when the pool is
// dropped with jobs still in flight (an in-order stage under way is finished first, and no other
// starts). A thread that cannot be created is no error: the pool runs with those it has, and with
// none the collecting thread does all the work itself. Workers get a small stack of their own
// (WORKER_STACK_BYTES), not the main thread's limit. Work or an in-order stage that runs out of
// memory (std::bad_alloc) is carried back with its job: collect() throws std::bad_alloc on the
// collecting thread, never on a worker.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "pipeline/spin_wait.hpp"

namespace vandrel {

// The stack of a worker thread: the work is arithmetic on buffers of its own, and GMP takes its
// large temporaries from the heap.
inline constexpr std::size_t WORKER_STACK_BYTES = std::size_t{512} << 10;
// What a worker touches of it, with room to spare: 8 to 12 KiB measured for encrypt and decrypt
// (the resident pages of each worker's stack mapping, mid-run, on 15 processors). A budget of
// memory counts this, not the reservation, whose untouched pages take no memory.
inline constexpr std::size_t WORKER_STACK_TOUCHED = std::size_t{64} << 10;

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
  using InOrder = std::function<Result<void>(Job&)>;

  // `work` runs on a worker thread with that worker's index (0 to threads() - 1), or in collect()
  // with index threads(), so that each thread can keep scratch state of its own. `in_order`, where
  // given, runs for each job after its work and after `in_order` of the job before it; once it
  // fails (or a job's work ran out of memory) it runs for no later job.
  OrderedPool(std::size_t threads, std::function<void(Job&, std::size_t)> work,
              InOrder in_order = {})
      : work_(std::move(work)), in_order_(std::move(in_order)) {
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
      changed();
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
      jobs_.push_back(Slot{std::move(job)});
      changed();
    }
    wanted_.notify_one();
  }

  struct Collected {
    std::unique_ptr<Job> job;
    Result<void> in_order;  // what the in-order stage returned for it (none ran: success)
  };

  // The oldest job, once its work and its in-order stage are done. There must be one in flight.
  // Until then, the calling thread takes its turn at the in-order stage, and, where `help` (or the
  // pool has no worker), works on jobs that no worker has taken yet, as worker threads(). Throws
  // std::bad_alloc where that job's work ran out of memory.
  Collected collect(bool help = true) {
    std::unique_lock lock(mutex_);
    while (!finished(jobs_.front())) {
      if (pass_in_order(lock)) continue;
      Slot* next = help || workers_.empty() ? untaken() : nullptr;
      if (next == nullptr) {
        if (!spin_for_change(lock, collector_spinner_)) done_.wait(lock);
        continue;
      }
      next->taken = true;
      lock.unlock();
      const bool worked = work_on(*next->job, workers_.size());
      lock.lock();
      next->done = true;
      next->out_of_memory = !worked;
      changed();
    }
    const bool out_of_memory = jobs_.front().out_of_memory;
    Collected collected{std::move(jobs_.front().job), std::move(jobs_.front().in_order)};
    jobs_.pop_front();
    if (out_of_memory) throw std::bad_alloc();
    return collected;
  }

 private:
  struct Slot {
    std::unique_ptr<Job> job;
    bool taken = false;
    bool done = false;
    bool out_of_memory = false;
    bool passed = false;  // through the in-order stage, or past it
    Result<void> in_order{};
  };

  bool finished(const Slot& slot) const { return slot.done && (!in_order_ || slot.passed); }

  // With the lock held: where no other thread is at it, runs the in-order stage for the oldest
  // jobs whose work is done, one after the other, without the lock while each runs. Returns
  // whether it passed any.
  bool pass_in_order(std::unique_lock<std::mutex>& lock) {
    if (!in_order_ || passing_) return false;
    passing_ = true;
    bool passed_any = false;
    while (true) {
      // Slots leave the front only once passed, and pushes move none: `slot` stays while the
      // lock is let go, though the slots before it may leave.
      Slot* next = unpassed();
      if (next == nullptr || !next->done || stopping_) break;
      Slot& slot = *next;
      if (slot.out_of_memory) failed_ = true;
      if (!failed_) {
        lock.unlock();
        std::optional<Result<void>> outcome;
        try {
          outcome = in_order_(*slot.job);
        } catch (const std::bad_alloc&) {
        }
        lock.lock();
        slot.out_of_memory = !outcome;
        failed_ = !outcome || !outcome->ok();
        if (outcome) slot.in_order = std::move(*outcome);
      }
      slot.passed = true;
      passed_any = true;
      // Each job is handed back as it passes, not after a run of them: behind a write that took
      // long (a reservation of room), the collector refills the pool while the jobs finished
      // meanwhile are written, so that workers have work when the writes have caught up.
      changed();
      done_.notify_all();
    }
    passing_ = false;
    return passed_any;
  }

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

  // The oldest job not yet through the in-order stage, or none.
  Slot* unpassed() {
    for (Slot& slot : jobs_) {
      if (!slot.passed) return &slot;
    }
    return nullptr;
  }

  // With the lock held: the jobs have changed (one submitted or done, or the pool stops).
  void changed() {
    changes_.store(changes_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

  // With the lock held: lets it go while `spinner` spins for a change (spin_wait.hpp), and takes
  // it again. Returns whether one came; where none did, the caller sleeps.
  bool spin_for_change(std::unique_lock<std::mutex>& lock, Spinner& spinner) {
    const std::uint64_t seen = changes_.load(std::memory_order_relaxed);
    lock.unlock();
    const bool came =
        spinner.spin_until([&] { return changes_.load(std::memory_order_acquire) != seen; });
    lock.lock();
    return came || changes_.load(std::memory_order_relaxed) != seen;
  }

  void serve(std::size_t index) {
    std::unique_lock lock(mutex_);
    Spinner spinner;
    while (true) {
      Slot* next = untaken();
      if (next == nullptr && !stopping_ && spin_for_change(lock, spinner)) continue;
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
      changed();
      pass_in_order(lock);
      done_.notify_all();
    }
  }

  std::function<void(Job&, std::size_t)> work_;
  InOrder in_order_;
  bool passing_ = false;  // a thread runs the in-order stage
  bool failed_ = false;   // it failed, or work ran out of memory: it runs no more
  std::mutex mutex_;
  std::condition_variable wanted_;  // a job to take, or stopping
  std::condition_variable done_;    // a job's work, or its in-order stage, finished
  std::deque<Slot> jobs_;
  bool stopping_ = false;
  // Counts the changes to the jobs, written with the lock held, read by threads that spin
  // without it before they sleep.
  std::atomic<std::uint64_t> changes_{0};
  Spinner collector_spinner_;                           // the collecting thread's
  std::vector<std::unique_ptr<JoinedThread>> workers_;  // joined by the destructor first
};

}  // namespace vandrel
