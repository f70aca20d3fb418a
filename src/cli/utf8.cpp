/*
 * Converts between UTF-8 bytes and code points. Decoding accepts any bytes: lead_of gives the
 * length of a sequence and the range of its second byte, and whatever does not complete a sequence
 * becomes U+FFFD. Encoding is the reverse and does no checking of its own.
 */
#include "cli/utf8.hpp"

#include <cstdint>

namespace vandrel {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

struct Lead {
  std::size_t length;       // of the whole sequence; 0 for a byte that starts none
  std::uint8_t second_low;  // the range the second byte must lie in
  std::uint8_t second_high;
};

// Well-formed sequences as the Unicode standard lists them: no overlong forms, no surrogates,
// nothing above U+10FFFF.
Lead lead_of(std::uint8_t byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};
  // Must be tested before the 0xE1 to 0xEF range, which contains 0xED and would let surrogates
  // through.
  if (byte == 0xED) return {3, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string text;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    if (lead < 0x80) {
      text += static_cast<char32_t>(lead);
      ++i;
      continue;
    }
    const Lead form = lead_of(lead);
    // The longest prefix of a valid sequence is replaced by one U+FFFD.
    std::size_t valid = 1;
    // Keeps the payload bits of the lead byte. For a byte that starts no sequence the result is
    // discarded below.
    char32_t code = form.length == 2   ? lead & 0x1FU
                    : form.length == 3 ? lead & 0x0FU
                                       : lead & 0x07U;
    while (valid < form.length && i + valid < bytes.size()) {
      const auto next = static_cast<std::uint8_t>(bytes[i + valid]);
      const std::uint8_t low = valid == 1 ? form.second_low : 0x80;
      const std::uint8_t high = valid == 1 ? form.second_high : 0xBF;
      // The offending byte is not consumed, since it may start a character itself: E2 82 41 gives
      // one U+FFFD and then "A".
      if (next < low || next > high) break;
      code = code << 6 | (next & 0x3FU);
      ++valid;
    }
    text += form.length != 0 && valid == form.length ? code : REPLACEMENT;
    // At least 1, even for a byte that starts nothing, so the loop always advances.
    i += valid;
  }
  return text;
}

std::string encode_utf8(std::u32string_view text) {
  std::string bytes;
  for (const char32_t code : text) {
    if (code < 0x80) {
      bytes += static_cast<char>(code);
    } else if (code < 0x800) {
      // U+00E9, for example, becomes C3 A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
      bytes += static_cast<char>(0xC0 | (code >> 6));
      bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      bytes += static_cast<char>(0xE0 | (code >> 12));
      bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      bytes += static_cast<char>(0xF0 | (code >> 18));
      bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return bytes;
}

// Relies on the lossy copy differing wherever a byte was replaced; a U+FFFD properly encoded in
// the input is valid and must come back unchanged.
bool is_valid_utf8(std::string_view bytes) { return utf8_lossy(bytes) == bytes; }

}  // namespace vandrel
