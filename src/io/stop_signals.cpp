#include "io/stop_signals.hpp"

#include <array>
#include <atomic>
#include <cerrno>

namespace vandrel {
namespace {

// Every signal that a process can catch and whose default action ends it: a user's stops, timers
// (SIGALRM, SIGVTALRM, SIGPROF), the CPU-time limit (SIGXCPU), the rest that a script or a
// service manager may send. SIGPIPE and SIGXFSZ are not among them: start-up ignores both, so a
// write reports EPIPE or EFBIG and the run ends through its usual path.
constexpr std::array STOP_SIGNALS = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                                     SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                     SIGPOLL, SIGPWR,  SIGSTKFLT};

// What the handler does: one action at a time. Read by the handler only while set.
std::atomic<OnStop::Action> stop_action{nullptr};
std::atomic<int> stop_fd{-1};
std::atomic<std::uint64_t> stop_value{0};
static_assert(std::atomic<OnStop::Action>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free &&
              std::atomic<std::uint64_t>::is_always_lock_free);

extern "C" void act_and_stop(int signal) {
  const int saved_errno = errno;
  if (const OnStop::Action action = stop_action.load()) action(stop_fd.load(), stop_value.load());
  // The signal is blocked while its handler runs: raised again with its default action, it ends
  // the process as soon as the handler returns.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(signal, &default_action, nullptr);
  ::raise(signal);
  errno = saved_errno;
}

std::array<struct sigaction, STOP_SIGNALS.size()> previous_actions{};
std::array<bool, STOP_SIGNALS.size()> handled{};

}  // namespace

OnStop::OnStop(Action action, int fd, std::uint64_t value) {
  stop_fd.store(fd);
  stop_value.store(value);
  stop_action.store(action);
  struct sigaction handler {};
  handler.sa_handler = act_and_stop;
  sigfillset(&handler.sa_mask);  // one stop at a time
  for (std::size_t i = 0; i < STOP_SIGNALS.size(); ++i) {
    handled.at(i) = false;
    struct sigaction& previous = previous_actions.at(i);
    if (::sigaction(STOP_SIGNALS.at(i), nullptr, &previous) != 0) continue;
    if (previous.sa_handler == SIG_IGN) continue;
    handled.at(i) = ::sigaction(STOP_SIGNALS.at(i), &handler, nullptr) == 0;
  }
}

OnStop::~OnStop() {
  for (std::size_t i = 0; i < STOP_SIGNALS.size(); ++i) {
    if (handled.at(i)) ::sigaction(STOP_SIGNALS.at(i), &previous_actions.at(i), nullptr);
  }
  stop_action.store(nullptr);
}

StopsHeldBack::StopsHeldBack() {
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : STOP_SIGNALS) sigaddset(&stops, signal);
  ::pthread_sigmask(SIG_BLOCK, &stops, &previous_);
}

StopsHeldBack::~StopsHeldBack() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace vandrel
