// What a stop does to a run: SIGINT (Ctrl-C), SIGTERM, SIGHUP, SIGQUIT and every other catchable
// signal whose default ends the process (SIGUSR1, SIGALRM, SIGXCPU, ...) end it by that signal, as
// a shell shows (status 128 + the signal's number). While a run holds room on a disk
// that a stop would otherwise leave behind, an OnStop makes the stop give it back first; a
// StopsHeldBack makes a stop wait while that room is being taken. SIGKILL cannot be caught: what
// it leaves is described with HeldRoom (disk_room.hpp).
#pragma once

#include <csignal>
#include <cstdint>

namespace vandrel {

// While it lives, a stop first calls `action(fd, value)`, which must do only what is safe in a
// signal handler (system calls on `fd`), then ends the process by the same signal. A signal that
// the process was started ignoring (nohup, a background job of a script) stays ignored. One at a
// time.
class OnStop {
 public:
  using Action = void (*)(int fd, std::uint64_t value);

  OnStop(Action action, int fd, std::uint64_t value);
  ~OnStop();

  OnStop(const OnStop&) = delete;
  OnStop& operator=(const OnStop&) = delete;
};

// While it lives, the stop signals wait on this thread (blocked); they arrive as it goes. The
// command's thread takes them then: the other threads start later.
class StopsHeldBack {
 public:
  StopsHeldBack();
  ~StopsHeldBack();

  StopsHeldBack(const StopsHeldBack&) = delete;
  StopsHeldBack& operator=(const StopsHeldBack&) = delete;

 private:
  sigset_t previous_{};
};

}  // namespace vandrel
