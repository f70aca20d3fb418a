/*
 * Counts the processors this process may use, and wraps a POSIX thread so that its owner's
 * destructor joins it.
 */
#include "stream/ordered_pool.hpp"

#include <sched.h>

#include <fstream>

namespace vandrel {
namespace {

// The whole processors that the cgroup's quota allows ("200000 100000" is 2), or 0 for none.
std::size_t cgroup_cpu_quota() {
  std::ifstream file("/sys/fs/cgroup/cpu.max");
  std::string quota;
  unsigned long period = 0;
  if (!(file >> quota >> period) || quota == "max" || period == 0) return 0;
  try {
    const unsigned long allowed = std::stoul(quota);
    // Rounds up: "150000 100000" gives (150000 + 99999) / 100000 = 2, and a small nonzero quota
    // still gives 1.
    return static_cast<std::size_t>((allowed + period - 1) / period);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

std::size_t available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Stays 1 if the affinity call fails; the quota can only lower the count, never to 0.
  std::size_t count = 1;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    count = static_cast<std::size_t>(CPU_COUNT(&set));
  }
  const std::size_t quota = cgroup_cpu_quota();
  if (quota > 0 && quota < count) count = quota;
  return count;
}

std::unique_ptr<JoinedThread> JoinedThread::start(std::function<void()> body,
                                                  std::size_t stack_bytes) {
  // On the heap, so the address handed to the new thread stays valid when the unique_ptr moves.
  auto thread = std::make_unique<JoinedThread>(std::move(body));
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return nullptr;
  ::pthread_attr_setstacksize(&attributes, stack_bytes);
  thread->started_ =
      ::pthread_create(&thread->thread_, &attributes, &JoinedThread::run, thread.get()) == 0;
  ::pthread_attr_destroy(&attributes);
  // With started_ false, the destructor skips the join.
  if (!thread->started_) return nullptr;
  return thread;
}

JoinedThread::~JoinedThread() {
  // Blocks until the body returns, so the owner must first tell it to stop, as ~OrderedPool does.
  if (started_) ::pthread_join(thread_, nullptr);
}

void* JoinedThread::run(void* self) {
  static_cast<JoinedThread*>(self)->body_();
  return nullptr;
}

}  // namespace vandrel
