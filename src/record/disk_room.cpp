#include "record/disk_room.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace vandrel {

Result<void> check_room(const FileDescriptor& file, std::uint64_t bytes) {
  Result<struct stat> info = file.status();
  if (!info.ok()) return info.error();
  struct statvfs room {};
  if (::fstatvfs(file.get(), &room) != 0) return IoError::last_os_error();
  const std::uint64_t blocks = ::geteuid() == 0 ? room.f_bfree : room.f_bavail;
  std::uint64_t free = 0;
  if (__builtin_mul_overflow(blocks, std::uint64_t{room.f_frsize}, &free)) {
    free = std::numeric_limits<std::uint64_t>::max();
  }
  // st_blocks counts 512-byte units, whatever the file system's block size.
  const auto held = static_cast<std::uint64_t>(info.value().st_blocks) * 512;
  if (free >= bytes || bytes - free <= held) return {};
  return IoError::from_os(ENOSPC);
}

Result<bool> reserve_room(const FileDescriptor& file, std::uint64_t bytes) {
  if (file.standing() || bytes == 0 ||
      bytes > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return false;
  }
  while (::fallocate(file.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) != 0) {
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP || errno == ENOSYS) return false;
    return IoError::last_os_error();
  }
  return true;
}

void give_back_room(const FileDescriptor& file, std::uint64_t end, std::uint64_t reserved_end) {
  if (reserved_end <= end) return;
  // Cutting a file at its own size drops the blocks allocated past it (ext4, tmpfs, btrfs); where
  // a file system keeps them, punching them out does (it works in whole blocks, so the hole runs
  // to a round end past the reservation).
  static_cast<void>(::ftruncate(file.get(), static_cast<off_t>(end)));
  constexpr std::uint64_t ROUND = std::uint64_t{1} << 20;
  const std::uint64_t hole_end = (reserved_end + ROUND - 1) / ROUND * ROUND;
  static_cast<void>(::fallocate(file.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                static_cast<off_t>(end), static_cast<off_t>(hole_end - end)));
}

}  // namespace vandrel
