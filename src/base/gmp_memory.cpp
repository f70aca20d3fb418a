#include "base/gmp_memory.hpp"

#include <gmp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/cache_line.hpp"
#include "base/memory_reserve.hpp"

namespace vandrel {
namespace {

// Every integer's limbs on cache lines of their own: the integers of the worker threads are
// written on every block, and one that shared a line with another thread's data would pass that
// line between the processors each time.
void* allocate(std::size_t size) {
  void* block = std::aligned_alloc(CACHE_LINE_BYTES, whole_lines(std::max<std::size_t>(size, 1)));
  if (block == nullptr) out_of_memory();
  return block;
}

void* reallocate(void* block, std::size_t old_size, std::size_t new_size) {
  void* moved = allocate(new_size);  // on failure `block` is still GMP's, and still valid
  std::memcpy(moved, block, std::min(old_size, new_size));
  std::free(block);
  return moved;
}

void release(void* block, std::size_t /*size*/) { std::free(block); }

}  // namespace

void throw_when_gmp_runs_out_of_memory() { mp_set_memory_functions(allocate, reallocate, release); }

}  // namespace vandrel
