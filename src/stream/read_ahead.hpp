// A ByteSource that reads another ahead on a thread of its own, into a few buffers, so that the
// thread that consumes it only copies from memory: decrypt's feeding thread, which alone splits
// the ciphertext into records, then no longer spends half its time in the kernel's copy out of
// the page cache.
//
// The bytes, the end and an error arrive in the order the source gave them: the error of a read
// after the bytes before it. Only for sources whose reads never block for long (a regular file, a
// block device): the reading thread is joined when the ReadAhead goes, and a pipe could hold it
// there. It reads at most `buffers` x `buffer_bytes` ahead of the consumer, and nothing of the
// source after the ReadAhead has gone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "io/byte_source.hpp"
#include "pipeline/ordered_pool.hpp"

namespace vandrel {

class ReadAhead final : public ByteSource {
 public:
  // Reads `source`, which nothing else may read while the ReadAhead lives, from the first read
  // on: until then the source is untouched, so that a caller that ends up not reading (a run
  // that falls back before its first read) finds it where it stood. Where no thread can be had,
  // reads go straight to `source`.
  ReadAhead(ByteSource& source, std::size_t buffer_bytes, std::size_t buffers);
  ~ReadAhead() override;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override;
  Result<bool> at_end() override;

 private:
  struct Buffer {
    std::vector<std::uint8_t> bytes;
    std::size_t filled = 0;    // bytes the reading thread put there
    std::size_t consumed = 0;  // of those, the bytes handed on
    bool full = false;         // ready for the consumer
    Result<void> error;        // what the read after these bytes met
    bool ends = false;         // the source ends after these bytes (or failed)
  };

  // Whether the reading thread runs: started at the first call.
  bool started();
  void read_on();
  // The buffer the consumer reads from, once it is full; none once the source has ended.
  Buffer* current(std::unique_lock<std::mutex>& lock);

  ByteSource& source_;
  std::vector<Buffer> buffers_;
  std::size_t next_to_fill_ = 0;
  std::size_t next_to_read_ = 0;
  bool stopping_ = false;
  bool finished_ = false;  // the consumer has met the end or the error
  bool tried_ = false;     // the reading thread was started, or could not be
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<JoinedThread> reader_;  // last: joined first
};

}  // namespace vandrel
