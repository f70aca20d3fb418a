#include "stream/read_ahead.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "io/buffered_file.hpp"

namespace vandrel {
namespace {

// The reading thread's stack: it only calls the source's reads.
constexpr std::size_t READER_STACK_BYTES = std::size_t{128} << 10;

}  // namespace

ReadAhead::ReadAhead(ByteSource& source, std::size_t buffer_bytes, std::size_t buffers)
    : source_(source), buffers_(std::max<std::size_t>(buffers, 2)) {
  for (Buffer& buffer : buffers_) buffer.bytes.resize(std::max<std::size_t>(buffer_bytes, 1));
}

bool ReadAhead::started() {
  if (!tried_) {
    tried_ = true;
    try {
      reader_ = JoinedThread::start([this] { read_on(); }, READER_STACK_BYTES);
    } catch (const std::bad_alloc&) {
      reader_.reset();
    }
  }
  return reader_ != nullptr;
}

ReadAhead::~ReadAhead() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  reader_.reset();  // joins the reading thread
}

void ReadAhead::read_on() {
  while (true) {
    Buffer* buffer = nullptr;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !buffers_[next_to_fill_].full; });
      if (stopping_) return;
      buffer = &buffers_[next_to_fill_];
    }
    // The buffer is the reading thread's alone until it is marked full. The bytes a read got
    // before one failed are kept, and handed on before the error.
    std::size_t filled = 0;
    Result<void> error;
    bool ended = false;
    while (filled < buffer->bytes.size()) {
      // In reads of the buffered reader's size, as the record-by-record loop reads: a read that
      // fails by its number fails on either path.
      const std::size_t wanted = std::min(STREAM_BUFFER_SIZE, buffer->bytes.size() - filled);
      Result<std::size_t> got = source_.read_some(std::span(buffer->bytes).subspan(filled, wanted));
      if (!got.ok()) {
        if (got.error().kind() == ErrorKind::Interrupted) continue;
        error = got.error();
        break;
      }
      if (got.value() == 0) {
        ended = true;
        break;
      }
      filled += got.value();
    }
    const bool last = ended || !error.ok();
    {
      const std::lock_guard lock(mutex_);
      buffer->filled = filled;
      buffer->consumed = 0;
      buffer->ends = last;
      buffer->error = std::move(error);
      buffer->full = true;
      next_to_fill_ = (next_to_fill_ + 1) % buffers_.size();
    }
    changed_.notify_all();
    if (last) return;
  }
}

ReadAhead::Buffer* ReadAhead::current(std::unique_lock<std::mutex>& lock) {
  while (!finished_) {
    changed_.wait(lock, [&] { return buffers_[next_to_read_].full; });
    Buffer& buffer = buffers_[next_to_read_];
    if (buffer.consumed < buffer.filled || buffer.ends) return &buffer;
    // Handed on whole: back to the reading thread.
    buffer.full = false;
    next_to_read_ = (next_to_read_ + 1) % buffers_.size();
    changed_.notify_all();
  }
  return nullptr;
}

Result<std::size_t> ReadAhead::read_some(std::span<std::uint8_t> buffer) {
  if (!started()) return source_.read_some(buffer);
  std::unique_lock lock(mutex_);
  Buffer* ready = current(lock);
  if (ready == nullptr) return std::size_t{0};
  const std::size_t count = std::min(buffer.size(), ready->filled - ready->consumed);
  if (count == 0) {
    // The end of the source, or its error, after every byte before it.
    finished_ = true;
    if (!ready->error.ok()) return ready->error.error();
    return std::size_t{0};
  }
  // The bytes stay where they are while the lock is let go: the reading thread takes a buffer
  // back only once it is handed on whole.
  const std::uint8_t* from = ready->bytes.data() + ready->consumed;
  ready->consumed += count;
  lock.unlock();
  std::memcpy(buffer.data(), from, count);
  return count;
}

Result<bool> ReadAhead::at_end() {
  if (!started()) return source_.at_end();
  std::unique_lock lock(mutex_);
  Buffer* ready = current(lock);
  if (ready == nullptr) return true;
  if (ready->consumed < ready->filled) return false;
  if (!ready->error.ok()) return ready->error.error();
  return true;
}

}  // namespace vandrel
