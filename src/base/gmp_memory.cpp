#include "base/gmp_memory.hpp"

#include <gmp.h>

#include <cstdlib>

#include "base/memory_reserve.hpp"

namespace vandrel {
namespace {

void* allocate(std::size_t size) {
  void* block = std::malloc(size);
  if (block == nullptr) out_of_memory();
  return block;
}

void* reallocate(void* block, std::size_t /*old_size*/, std::size_t new_size) {
  void* moved = std::realloc(block, new_size);
  if (moved == nullptr) out_of_memory();  // `block` is still GMP's, and still valid
  return moved;
}

void release(void* block, std::size_t /*size*/) { std::free(block); }

}  // namespace

void throw_when_gmp_runs_out_of_memory() { mp_set_memory_functions(allocate, reallocate, release); }

}  // namespace vandrel
