// Room on the file system of a file about to be written: a long run that would fill the disk is
// refused before it starts, and the room it needs is held for it while it runs.
#pragma once

#include <csignal>
#include <cstdint>

#include "base/result.hpp"
#include "io/file_descriptor.hpp"

namespace vandrel {

// Whether the file system of `file` (a regular file) has room for it to hold `bytes`, counting
// the blocks it holds now, which emptying it frees, and the blocks free to anyone (not those kept
// for the superuser, for root too). The ENOSPC error where it has not. A file system that reports
// no size (ramfs) passes.
Result<void> check_room(const FileDescriptor& file, std::uint64_t bytes);

// Allocates the first `bytes` of `file` without changing its size (FALLOC_FL_KEEP_SIZE), so that
// nothing else can take the room while it is written. Returns whether room was reserved: false
// where the file system cannot reserve (no error), or for a standing descriptor; the error of a
// refusal (a quota, no space), after what it took past the file's end has been given back.
Result<bool> reserve_room(const FileDescriptor& file, std::uint64_t bytes);

// Gives back the reserved room from `end` (the file's size) to `reserved_end`; best effort.
void give_back_room(const FileDescriptor& file, std::uint64_t end, std::uint64_t reserved_end);

// While it lives, a stop by SIGINT, SIGTERM, SIGHUP or SIGQUIT first gives back the room held for
// `file` past its end (up to `reserved_end`), then ends the process by the same signal, so that
// the status a shell shows stays 128 + the signal's number. A signal that the process was started
// ignoring stays ignored. One at a time; the handler does only what is safe in a signal handler.
//
// A stop that comes while the room is being held, before this object exists, must wait for it
// (a tmpfs reservation of gigabytes takes a while, and SIGQUIT does not cut it short): reserve
// while a StopsHeldBack lives, and make this object before that one goes.
class RoomGivenBackOnStop {
 public:
  RoomGivenBackOnStop(const FileDescriptor& file, std::uint64_t reserved_end);
  ~RoomGivenBackOnStop();

  RoomGivenBackOnStop(const RoomGivenBackOnStop&) = delete;
  RoomGivenBackOnStop& operator=(const RoomGivenBackOnStop&) = delete;
};

// While it lives, the stop signals above wait on this thread (blocked); they arrive as it goes.
// The command's thread takes them then: the other threads start later.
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
