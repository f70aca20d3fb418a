// Room on the file system of a file about to be written: a long run that would fill the disk is
// refused before it starts, and the room it needs is held for it while it runs.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.hpp"
#include "io/file_descriptor.hpp"
#include "io/stop_signals.hpp"

namespace vandrel {

// Whether the file system of `file` (a regular file) has room for it to hold `bytes`, counting
// the blocks it holds now, which emptying it frees, and the blocks free to anyone (not those kept
// for the superuser, for root too). The ENOSPC error where it has not. A file system that reports
// no size (ramfs) passes. For a block device: whether the device is at least `bytes` long.
Result<void> check_room(const FileDescriptor& file, std::uint64_t bytes);

// Allocates the first `bytes` of `file` without changing its size (FALLOC_FL_KEEP_SIZE), so that
// nothing else can take the room while it is written. Returns whether room was reserved: false
// where the file system cannot reserve (no error), or for a standing descriptor; the error of a
// refusal (a quota, no space), after what it took past the file's end has been given back.
Result<bool> reserve_room(const FileDescriptor& file, std::uint64_t bytes);

// Gives back the reserved room from `end` (the file's size) to `reserved_end`; best effort.
void give_back_room(const FileDescriptor& file, std::uint64_t end, std::uint64_t reserved_end);

// The room held for a file while it is written, from offset 0: taken before the file is emptied,
// and given back past what was written when the writing ends, also when a stop by SIGINT,
// SIGTERM, SIGHUP or SIGQUIT ends the process first (see stop_signals.hpp). A stop that comes
// while the room is being taken waits until it can be given back: a tmpfs reservation of
// gigabytes takes a while, and SIGQUIT does not cut it short. SIGKILL cannot be caught: a killed
// run leaves the file holding its room (up to 27 times the plaintext) until it is removed or
// written again.
class HeldRoom {
 public:
  HeldRoom() = default;
  HeldRoom(const HeldRoom&) = delete;
  HeldRoom& operator=(const HeldRoom&) = delete;

  // Holds the first `bytes` of `file` (see reserve_room), unless room is held already. No error
  // where the file system cannot hold room; the error of a refusal.
  Result<void> hold(const FileDescriptor& file, std::uint64_t bytes);
  // Takes the room held again, after the file was emptied (which gives back all its blocks).
  Result<void> take_again(const FileDescriptor& file);
  // Gives back the room past `end` (the file's size), and leaves stops as they were.
  void give_back(const FileDescriptor& file, std::uint64_t end);

 private:
  std::uint64_t held_ = 0;
  std::optional<OnStop> on_stop_;
};

}  // namespace vandrel
