// The strict Base64 decoder: never crashes, and what it accepts re-encodes to text that decodes to
// the same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <variant>

#include "key/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto decoded = vandrel::base64_decode(std::span(data, size));
  const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&decoded);
  if (bytes == nullptr) return 0;
  const std::string text = vandrel::base64_encode(*bytes);
  const auto again = vandrel::base64_decode(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (std::get_if<std::vector<std::uint8_t>>(&again) == nullptr ||
      std::get<std::vector<std::uint8_t>>(again) != *bytes) {
    std::abort();
  }
  return 0;
}
