// Arguments are raw bytes; texts show them as UTF-8, with the replacement character U+FFFD for
// each maximal invalid sequence.
#pragma once

#include <string>
#include <string_view>

namespace vandrel {

std::u32string decode_utf8_lossy(std::string_view bytes);
std::string encode_utf8(std::u32string_view text);
bool is_valid_utf8(std::string_view bytes);

inline std::string utf8_lossy(std::string_view bytes) {
  return encode_utf8(decode_utf8_lossy(bytes));
}

}  // namespace vandrel
