// ByteBuffer: bytes that are about to be overwritten, by a read say. Growing it leaves the new
// bytes as they are, where std::vector<std::uint8_t> would zero them first, only for the read to
// write over the zeros. Its blocks fill whole cache lines (cache_line.hpp): chunks of them pass
// between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/cache_line.hpp"

namespace vandrel {

// std::allocator_traits makes DefaultInitAllocator<U> of it for other types U.
template <typename T>
struct DefaultInitAllocator : LineAllocator<T> {
  DefaultInitAllocator() = default;
  template <typename U>
  DefaultInitAllocator(const DefaultInitAllocator<U>& /*other*/) noexcept {}  // NOLINT

  // A value made without arguments is left uninitialised; any other as usual.
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

using ByteBuffer = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

}  // namespace vandrel
