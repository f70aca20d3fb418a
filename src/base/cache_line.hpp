// Cache lines of their own for data that threads write. Two processors that write to one cache
// line pass it back and forth between them, even where each writes bytes the other never reads,
// and every such write then waits for the line. So a type whose objects one thread writes while
// other threads work is aligned to a line and padded to whole lines
// (`alignas(CACHE_LINE_BYTES)`), and the buffers such objects own come from LineAllocator.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace vandrel {

// The line of every x86-64 processor.
inline constexpr std::size_t CACHE_LINE_BYTES = 64;

// Whole cache lines: `bytes` rounded up to a line.
constexpr std::size_t whole_lines(std::size_t bytes) {
  return (bytes + CACHE_LINE_BYTES - 1) / CACHE_LINE_BYTES * CACHE_LINE_BYTES;
}

// An allocator whose blocks start on a cache line and end on one, so that no other allocation
// shares a line with them.
template <typename T>
struct LineAllocator {
  using value_type = T;

  LineAllocator() = default;
  template <typename U>
  LineAllocator(const LineAllocator<U>& /*other*/) noexcept {}  // NOLINT

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / 2 / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(
        ::operator new (whole_lines(n * sizeof(T)), std::align_val_t{CACHE_LINE_BYTES}));
  }
  void deallocate(T* block, std::size_t /*n*/) noexcept {
    ::operator delete (block, std::align_val_t{CACHE_LINE_BYTES});
  }

  template <typename U>
  bool operator==(const LineAllocator<U>& /*other*/) const noexcept {
    return true;
  }
};

template <typename T>
using LineVector = std::vector<T, LineAllocator<T>>;

}  // namespace vandrel
