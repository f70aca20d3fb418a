#include "stream/whole_ciphertext.hpp"

#include <linux/magic.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "cipher/fill.hpp"
#include "stream/ciphertext_records.hpp"
#include "stream/decrypt_loop.hpp"

namespace vandrel {
namespace {

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

constexpr std::int64_t NANOSECONDS = 1'000'000'000;
// The longest wait for a clock that has not yet passed a file's last change: FAT's two seconds. A
// time further ahead (a clock set back, a time set by hand) is not waited for.
constexpr std::int64_t MOST_WAIT_NS = 2 * NANOSECONDS;

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * NANOSECONDS + time.tv_nsec;
}

// The status of `file` taken once any later change to it would move its times. A file system
// keeps times in steps of its own (FAT two seconds; ext4 with small inodes, and others, whole
// seconds; the rest the kernel's clock tick): a change within the step of the last one leaves the
// times as they were. So where the last change lies within its step of now, this waits until the
// clock (the coarse one, which the kernel stamps files with) has left that step.
Result<struct stat> settled_status(const FileDescriptor& file) {
  Result<struct stat> status = file.status();
  if (!status.ok()) return status;
  struct statfs info {};
  const bool fat = ::fstatfs(file.get(), &info) == 0 &&
                   static_cast<unsigned long>(info.f_type) == MSDOS_SUPER_MAGIC;
  const std::int64_t last =
      std::max(nanoseconds(status.value().st_mtim), nanoseconds(status.value().st_ctim));
  const bool whole_seconds = last % NANOSECONDS == 0;
  const std::int64_t step = fat ? 2 * NANOSECONDS : whole_seconds ? NANOSECONDS : 1;
  const std::int64_t settled = last - last % step + step;
  bool waited = false;
  for (;;) {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) break;
    const std::int64_t left = settled - nanoseconds(now);
    if (left <= 0 || left > MOST_WAIT_NS) break;
    // At least one tick of the coarse clock, so that a wait of nanoseconds is not a spin.
    const std::int64_t wait = std::max<std::int64_t>(left, 1'000'000);
    const timespec pause{static_cast<time_t>(wait / NANOSECONDS),
                         static_cast<long>(wait % NANOSECONDS)};
    const int slept = ::clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
    if (slept != 0 && slept != EINTR) break;
    waited = true;
  }
  return waited ? file.status() : status;
}

IoError changed_error() {
  return IoError(ErrorKind::Other, "INPUT changed while it was read; OUTPUT is left as it was");
}

// A record that encrypt never writes: as the first, INPUT is no ciphertext at all; after records
// that encrypt could have written, the ciphertext ends there, cut short (an encrypt stopped part
// way leaves zeros past its records, which read as such records).
IoError impossible_record(bool first) {
  return first ? not_a_ciphertext_error() : unexpected_end_error();
}

}  // namespace

Result<std::optional<LookedOver>> check_whole_ciphertext(const FileDescriptor& file,
                                                         BlockDecryptor& decryptor,
                                                         const CiphertextBounds& bounds) {
  const std::optional<LookedOver> stream;
  Result<struct stat> status = settled_status(file);
  if (!status.ok()) return status.error();
  Result<std::optional<FileRange>> readable = readable_range(file);
  if (!readable.ok()) return readable.error();
  if (!readable.value()) readable = device_range(file);
  if (!readable.ok()) return readable.error();
  if (!readable.value()) return stream;
  const FileRange range = *readable.value();
  RangeSource records(file, range);
  std::uint64_t last = range.start;
  while (true) {
    const std::uint64_t start = records.position();
    // The one reader of records, as the decrypt loops take it; magnitudes are passed over.
    Result<std::optional<NextRecord>> record =
        read_next_record(records, decryptor.primes(), &bounds);
    if (!record.ok()) return record.error();
    if (!record.value()) break;
    if (!record.value()->possible) return impossible_record(start == range.start);
    last = start;
    if (record.value()->block) continue;  // a long record, read as it streamed in
    if (Result<void> passed = records.skip(record.value()->header.length); !passed.ok()) {
      return passed.error();
    }
  }
  // The records run to the end; the last one is read again from its start, on its own.
  const std::uint64_t end = records.position();
  RangeSource last_record(file, FileRange{last, end - last});
  Result<OneRecord> block = decrypt_one_record(last_record, decryptor, &bounds);
  if (!block.ok()) return block.error();
  if (!block.value().possible) return impossible_record(last == range.start);
  if (!block.value().block || !unfilled_length(*block.value().block)) return no_fill_block_error();
  return std::optional<LookedOver>(
      LookedOver{FileRange{range.start, end - range.start}, status.value()});
}

Result<void> expect_unchanged(const FileDescriptor& file, const LookedOver& looked) {
  Result<struct stat> now = file.status();
  if (!now.ok()) return now.error();
  const struct stat& before = looked.status;
  if (now.value().st_size != before.st_size || !same_time(now.value().st_ctim, before.st_ctim) ||
      !same_time(now.value().st_mtim, before.st_mtim)) {
    return changed_error();
  }
  return {};
}

}  // namespace vandrel
