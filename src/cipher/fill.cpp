#include "cipher/fill.hpp"

#include <algorithm>

namespace vandrel {

void apply_fill(Block& block, std::size_t length) {
  block[length] = FILL_MARKER;
  std::fill(block.begin() + static_cast<std::ptrdiff_t>(length) + 1, block.end(), 0);
}

std::size_t unfilled_length(const Block& block) {
  std::size_t length = block.size();
  while (length > 0 && block[length - 1] == 0) --length;
  if (length > 0 && block[length - 1] == FILL_MARKER) --length;
  return length;
}

}  // namespace vandrel
