#include "io/disk_room.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace vandrel {
namespace {

// Cuts the file at `end` and punches out the rest up to `reserved_end`, with system calls alone
// (the signal handler calls it too).
void give_back_raw(int fd, std::uint64_t end, std::uint64_t reserved_end) {
  if (reserved_end <= end) return;
  // Cutting a file at its own size drops the blocks allocated past it (ext4, tmpfs, btrfs); where
  // a file system keeps them, punching them out does (it works in whole blocks, so the hole runs
  // to a round end past the reservation).
  static_cast<void>(::ftruncate(fd, static_cast<off_t>(end)));
  constexpr std::uint64_t ROUND = std::uint64_t{1} << 20;
  const std::uint64_t hole_end = (reserved_end + ROUND - 1) / ROUND * ROUND;
  static_cast<void>(::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                static_cast<off_t>(end), static_cast<off_t>(hole_end - end)));
}

// What a stop does while room is held: gives back what lies past the file's size now (a write in
// flight on another thread is either in it or cut off with the rest, and every write but the last
// ends off a record boundary).
void give_back_past_end(int fd, std::uint64_t reserved_end) {
  struct stat info {};
  if (status_of_descriptor(fd, info) == 0) {
    give_back_raw(fd, static_cast<std::uint64_t>(info.st_size), reserved_end);
  }
}

}  // namespace

Result<void> check_room(const FileDescriptor& file, std::uint64_t bytes) {
  Result<struct stat> info = file.status();
  if (!info.ok()) return info.error();
  if (S_ISBLK(info.value().st_mode)) {
    // A block device's end is its size (what BLKGETSIZE64 tells, by a call a confined run may
    // make); the offset is put back where it was.
    const off_t at = ::lseek(file.get(), 0, SEEK_CUR);
    const off_t end = ::lseek(file.get(), 0, SEEK_END);
    if (at < 0 || end < 0 || ::lseek(file.get(), at, SEEK_SET) < 0) {
      return IoError::last_os_error();
    }
    if (static_cast<std::uint64_t>(end) >= bytes) return {};
    return IoError::from_os(ENOSPC);
  }
  struct statvfs room {};
  if (::fstatvfs(file.get(), &room) != 0) return IoError::last_os_error();
  // ramfs, and tmpfs without a size, report no blocks at all: there is nothing to count.
  if (room.f_blocks == 0) return {};
  // Only f_bavail, for root too: the blocks kept for the superuser are not always there for it
  // (ext4 keeps some for its own use as well), and a run that fails for the lack of them would
  // have emptied OUTPUT first.
  std::uint64_t free = 0;
  if (__builtin_mul_overflow(std::uint64_t{room.f_bavail}, std::uint64_t{room.f_frsize}, &free)) {
    free = std::numeric_limits<std::uint64_t>::max();
  }
  // st_blocks counts 512-byte units, whatever the file system's block size.
  const auto held = static_cast<std::uint64_t>(info.value().st_blocks) * 512;
  if (free >= bytes || bytes - free <= held) return {};
  return IoError::from_os(ENOSPC);
}

Result<bool> reserve_room(const FileDescriptor& file, std::uint64_t bytes, std::uint64_t offset) {
  if (file.standing() || bytes <= offset ||
      bytes > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return false;
  }
  while (::fallocate(file.get(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                     static_cast<off_t>(bytes - offset)) != 0) {
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP || errno == ENOSYS) return false;
    // A refusal can come after part of the room was taken (ext4 keeps what it allocated before
    // it ran out): give that back, past the end the file has.
    const IoError refusal = IoError::last_os_error();
    if (Result<struct stat> info = file.status(); info.ok()) {
      give_back_room(file, static_cast<std::uint64_t>(info.value().st_size), bytes);
    }
    return refusal;
  }
  return true;
}

void give_back_room(const FileDescriptor& file, std::uint64_t end, std::uint64_t reserved_end) {
  give_back_raw(file.get(), end, reserved_end);
}

Result<void> HeldRoom::hold(const FileDescriptor& file, std::uint64_t bytes) {
  if (held_ != 0) return {};
  const StopsHeldBack stops_wait;
  Result<bool> reserved = reserve_room(file, bytes);
  if (!reserved.ok()) return reserved.error();
  if (reserved.value()) {
    held_ = bytes;
    on_stop_.emplace(give_back_past_end, file.get(), bytes);
  }
  return {};
}

void HeldRoom::hold_as_written(const FileDescriptor& file, std::uint64_t bytes) {
  if (held_ != 0 || planned_ != 0 || file.standing()) return;
  planned_ = bytes;
  // Set before the first piece is taken: a stop while one is under way, on this thread or
  // another, gives back all that may be held by then.
  on_stop_.emplace(give_back_past_end, file.get(), bytes);
}

Result<void> HeldRoom::reach(const FileDescriptor& file, std::uint64_t end) {
  if (end <= held_ || held_ >= planned_) return {};
  const std::uint64_t target = std::min(planned_, std::max(end, held_ + piece_));
  const auto started = std::chrono::steady_clock::now();
  Result<bool> reserved = reserve_room(file, target, held_);
  const auto took = std::chrono::steady_clock::now() - started;
  if (!reserved.ok()) return reserved.error();
  if (took < QUICK_PIECE) {
    piece_ = std::min(piece_ * 2, planned_);
  } else if (took > 4 * QUICK_PIECE) {
    piece_ = std::max(piece_ / 2, ROOM_PIECE_BYTES);
  }
  if (!reserved.value()) {
    // Nothing to hold on this file system: the writes go on without.
    planned_ = held_;
    return {};
  }
  held_ = target;
  return {};
}

Result<void> HeldRoom::take_again(const FileDescriptor& file) {
  if (held_ == 0) return {};
  const StopsHeldBack stops_wait;
  Result<bool> reserved = reserve_room(file, held_);
  if (!reserved.ok()) return reserved.error();
  return {};
}

void HeldRoom::give_back(const FileDescriptor& file, std::uint64_t end) {
  on_stop_.reset();
  give_back_room(file, end, held_);
  held_ = 0;
  planned_ = 0;
  piece_ = ROOM_PIECE_BYTES;
}

}  // namespace vandrel
