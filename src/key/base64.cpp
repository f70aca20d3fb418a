#include "key/base64.hpp"

#include <array>

namespace vandrel {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t PAD = '=';
constexpr std::uint8_t NOT_A_SYMBOL = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(NOT_A_SYMBOL);
  for (std::uint8_t value = 0; value < 64; ++value) {
    table[static_cast<unsigned char>(ALPHABET[value])] = value;
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> DECODE = make_decode_table();

bool is_symbol(std::uint8_t byte) { return DECODE[byte] != NOT_A_SYMBOL; }

// The first byte that is neither a symbol nor a "=" standing where padding may: at the third or
// fourth place of the last group of four, followed by nothing but "=". A misplaced "=" is
// reported at the offset of the first "=". Returns the length of the text without its padding.
std::variant<std::size_t, Base64Error> scan(std::span<const std::uint8_t> text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_symbol(text[i])) continue;
    if (text[i] != PAD) return Base64Error{Base64Error::Kind::InvalidByte, i, text[i]};
    const std::size_t last_group = (text.size() - 1) / 4 * 4;
    bool valid_padding = i >= last_group && i % 4 >= 2;
    for (std::size_t j = i; valid_padding && j < text.size(); ++j) valid_padding = text[j] == PAD;
    if (!valid_padding) return Base64Error{Base64Error::Kind::InvalidByte, i, PAD};
    return i;
  }
  return text.size();
}

}  // namespace

std::string Base64Error::describe() const {
  switch (kind) {
    case Kind::InvalidLength: return "Encoded text cannot have a 6-bit remainder.";
    case Kind::InvalidByte:
      return "Invalid byte " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
    case Kind::InvalidLastSymbol:
      return "Invalid last symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) +
             ".";
  }
  return "invalid Base64";
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16 |
                                static_cast<std::uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
    text += ALPHABET[group >> 18];
    text += ALPHABET[(group >> 12) & 63];
    text += ALPHABET[(group >> 6) & 63];
    text += ALPHABET[group & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (rest == 2) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    text += ALPHABET[group >> 18];
    text += ALPHABET[(group >> 12) & 63];
    text += rest == 2 ? ALPHABET[(group >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

std::variant<std::vector<std::uint8_t>, Base64Error> base64_decode(
    std::span<const std::uint8_t> text) {
  // The length rule comes before the scan, unless the last byte is no Base64 character at all.
  if (text.size() % 4 == 1) {
    const std::uint8_t last = text.back();
    if (!is_symbol(last) && last != PAD) {
      return Base64Error{Base64Error::Kind::InvalidByte, text.size() - 1, last};
    }
    return Base64Error{Base64Error::Kind::InvalidLength};
  }
  auto scanned = scan(text);
  if (const auto* error = std::get_if<Base64Error>(&scanned)) return *error;
  const std::size_t symbols = std::get<std::size_t>(scanned);
  // Padding stands only at the third and fourth place, so the last group holds 2, 3 or 4 symbols.

  std::vector<std::uint8_t> bytes;
  bytes.reserve(symbols / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    bits = bits << 6 | DECODE[text[i]];
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> bit_count));
      bits &= (1U << bit_count) - 1;
    }
  }
  // What is left (2 or 4 bits after a group of 3 or 2 symbols) belongs to no byte: it must be 0.
  if (bits != 0) {
    return Base64Error{Base64Error::Kind::InvalidLastSymbol, symbols - 1, text[symbols - 1]};
  }
  return bytes;
}

}  // namespace vandrel
