// Base64 of RFC 4648 section 4 ("A"-"Z", "a"-"z", "0"-"9", "+", "/", "=" as the pad), as the key
// file carries its payload. The encoder pads and breaks no lines. The decoder takes full, partial
// or no padding and is otherwise strict: it reports the first fault as one of three errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vandrel {

struct Base64Error {
  enum class Kind {
    InvalidLength,      // the text has 4k + 1 characters
    InvalidByte,        // a byte outside the alphabet, or a "=" where no padding may stand
    InvalidLastSymbol,  // the last symbol carries bits beyond the last whole byte
  };
  Kind kind;
  std::size_t offset = 0;  // of the offending byte, for the last two kinds
  std::uint8_t byte = 0;

  std::string describe() const;
  friend bool operator==(const Base64Error&, const Base64Error&) = default;
};

std::string base64_encode(std::span<const std::uint8_t> bytes);

std::variant<std::vector<std::uint8_t>, Base64Error> base64_decode(
    std::span<const std::uint8_t> text);

}  // namespace vandrel
