#include "base/memory_reserve.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace vandrel {
namespace {

// Enough for the exception and the error line with room to spare, and small enough to sit in
// the heap where a freed block is reused at once (a block past malloc's mmap threshold would be
// handed back to the system instead).
constexpr std::size_t RESERVE_BYTES = std::size_t{16} << 10;

std::atomic<void*> reserve{nullptr};

}  // namespace

bool hold_memory_reserve() {
  void* block = std::malloc(RESERVE_BYTES);
  if (block == nullptr) return false;
  // Touched, so that it is memory the process has, not only address space.
  static_cast<char*>(block)[0] = 0;
  reserve.store(block);
  std::set_new_handler(out_of_memory);
  return true;
}

void out_of_memory() {
  std::free(reserve.exchange(nullptr));
  throw std::bad_alloc();
}

}  // namespace vandrel
