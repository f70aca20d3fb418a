// Room on the file system of a file about to be written: a long run that would fill the disk is
// refused before it starts, and the room it needs is held for it while it runs.
#pragma once

#include <chrono>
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
// nothing else can take the room while it is written; from `offset` on, where the bytes before it
// are held already. Returns whether room was reserved: false where the file system cannot reserve
// (no error), or for a standing descriptor; the error of a refusal (a quota, no space), after what
// it took past the file's end has been given back.
Result<bool> reserve_room(const FileDescriptor& file, std::uint64_t bytes,
                          std::uint64_t offset = 0);

// Gives back the reserved room from `end` (the file's size) to `reserved_end`; best effort.
void give_back_room(const FileDescriptor& file, std::uint64_t end, std::uint64_t reserved_end);

// How much room a file written as it is held takes at first, and at the least
// (HeldRoom::hold_as_written): on tmpfs, which allocates every page of a reservation under the
// file's lock, a MiB takes about a quarter of a millisecond, which the writes wait for.
inline constexpr std::uint64_t ROOM_PIECE_BYTES = std::uint64_t{1} << 20;

// The room held for a file while it is written, from offset 0, and given back past what was
// written when the writing ends, also when a stop by SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the
// process first (see stop_signals.hpp). It is taken whole before a file that holds bytes is
// emptied (hold), or, for a file that holds none, a piece at a time just ahead of the writes
// (hold_as_written): a refusal midway then costs nothing that was there, and the reservation, which
// on tmpfs takes as long as the writes themselves, runs while the records are being made, not
// before. A stop that comes while room is being taken whole waits until it can be given back: a
// tmpfs reservation of gigabytes takes a while, and SIGQUIT does not cut it short. SIGKILL cannot
// be caught: a killed run leaves the file holding its room (up to 27 times the plaintext when held
// whole, the piece held ahead of the writes when held as written) until it is removed or written
// again.
class HeldRoom {
 public:
  HeldRoom() = default;
  HeldRoom(const HeldRoom&) = delete;
  HeldRoom& operator=(const HeldRoom&) = delete;

  // Holds the first `bytes` of `file` (see reserve_room), unless room is held already. No error
  // where the file system cannot hold room; the error of a refusal.
  Result<void> hold(const FileDescriptor& file, std::uint64_t bytes);
  // Holds the first `bytes` of `file` as it is written: each write first reaches it (reach).
  void hold_as_written(const FileDescriptor& file, std::uint64_t bytes);
  // Before a write that ends at `end`: where room is held as written, holds it past `end`, a
  // piece further (and no further than the bytes to hold). A piece is ROOM_PIECE_BYTES at first;
  // one taken in less than QUICK_PIECE doubles the next, one that took more than four times that
  // halves it (not below ROOM_PIECE_BYTES), so that where room costs little (ext4 takes a MiB in
  // some microseconds) the writer makes a few calls, not one per MiB. No error where the file
  // system cannot hold room (nothing more is held then); the error of a refusal.
  Result<void> reach(const FileDescriptor& file, std::uint64_t end);
  // Takes the room held again, after the file was emptied (which gives back all its blocks).
  Result<void> take_again(const FileDescriptor& file);
  // Gives back the room past `end` (the file's size), and leaves stops as they were.
  void give_back(const FileDescriptor& file, std::uint64_t end);

 private:
  static constexpr std::chrono::microseconds QUICK_PIECE{250};

  std::uint64_t held_ = 0;     // the bytes held from offset 0
  std::uint64_t planned_ = 0;  // the bytes to hold as written, or 0
  std::uint64_t piece_ = ROOM_PIECE_BYTES;
  std::optional<OnStop> on_stop_;
};

}  // namespace vandrel
