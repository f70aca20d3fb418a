#include "pipeline/ordered_pool.hpp"

namespace vandrel {

std::unique_ptr<JoinedThread> JoinedThread::start(std::function<void()> body,
                                                  std::size_t stack_bytes) {
  auto thread = std::make_unique<JoinedThread>(std::move(body));
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return nullptr;
  ::pthread_attr_setstacksize(&attributes, stack_bytes);
  thread->started_ =
      ::pthread_create(&thread->thread_, &attributes, &JoinedThread::run, thread.get()) == 0;
  ::pthread_attr_destroy(&attributes);
  if (!thread->started_) return nullptr;
  return thread;
}

JoinedThread::~JoinedThread() {
  if (started_) ::pthread_join(thread_, nullptr);
}

void* JoinedThread::run(void* self) {
  static_cast<JoinedThread*>(self)->body_();
  return nullptr;
}

}  // namespace vandrel
