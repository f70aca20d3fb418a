/*
 * Pins the Base64 codec from both sides: known pairs for the encoder, each stage of padding for
 * the decoder, malformed texts with the exact error expected, the wording of those errors, and
 * round trips over several lengths. base64_decode returns a variant, so the tests assert which
 * alternative it holds before they take it out; std::get on the other one would throw.
 */
#include "key/base64.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::Bytes;
using testing::bytes_of;
using Kind = Base64Error::Kind;

TEST(Base64Test, EncodesWithPaddingAndDecodesAnyPadding) {
  // The last row reaches both symbols that are neither letter nor digit: 0xFB 0xFF 0xBF splits
  // into the 6-bit groups 62, 63, 62, 63.
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {
      {"", ""},        {"A", "QQ=="},        {"AB", "QUI="},
      {"ABC", "QUJD"}, {"ABCD", "QUJDRA=="}, {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(base64_encode(bytes_of(c.plain)), c.encoded);
    std::string text = c.encoded;
    // Full padding, one "=" fewer, and none at all decode alike.
    while (true) {
      auto decoded = base64_decode(bytes_of(text));
      ASSERT_TRUE(std::holds_alternative<Bytes>(decoded)) << text;
      EXPECT_EQ(std::get<Bytes>(decoded), bytes_of(c.plain)) << text;
      // The emptiness check must come first, since back() on an empty string is undefined. "QQ=="
      // is decoded as "QQ==", "QQ=" and "QQ" before the loop ends.
      if (text.empty() || text.back() != '=') break;
      text.pop_back();
    }
  }
}

TEST(Base64Test, ReportsTheFirstFault) {
  // The rows fix the precedence of the errors. With 4k + 1 characters, a last byte that is neither
  // a symbol nor "=" is reported itself, as in "QUJD\n"; otherwise the length is the fault, even
  // if a bad byte stands earlier. In "QR==" the "R" is 17, binary 010001: two bits complete the
  // byte and the remaining 0001 should be zero.
  const struct {
    const char* text;
    Base64Error error;
  } cases[] = {
      {"Q", {Kind::InvalidLength}},
      {"QUJDR", {Kind::InvalidLength}},
      {"QQ===", {Kind::InvalidLength}},
      {"QUJD=", {Kind::InvalidLength}},
      {"!UJDR", {Kind::InvalidLength}},  // length is checked before the scan
      {"QUJD\n", {Kind::InvalidByte, 4, '\n'}},
      {"\nQUJD\r", {Kind::InvalidByte, 0, '\n'}},
      {"QU JD", {Kind::InvalidLength}},
      {"QU JDQ", {Kind::InvalidByte, 2, ' '}},
      {"QU-D", {Kind::InvalidByte, 2, '-'}},
      {"QU_D", {Kind::InvalidByte, 2, '_'}},
      {"QQ=A", {Kind::InvalidByte, 2, '='}},
      {"Q===", {Kind::InvalidByte, 1, '='}},
      {"====", {Kind::InvalidByte, 0, '='}},
      {"QQ==QUJD", {Kind::InvalidByte, 2, '='}},
      {"QUJDQ=", {Kind::InvalidByte, 5, '='}},
      {"QUJDQ===", {Kind::InvalidByte, 5, '='}},
      {"QR==", {Kind::InvalidLastSymbol, 1, 'R'}},
      {"QR", {Kind::InvalidLastSymbol, 1, 'R'}},
      {"QUJ=", {Kind::InvalidLastSymbol, 2, 'J'}},
      {"QUJDRB", {Kind::InvalidLastSymbol, 5, 'B'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = base64_decode(bytes_of(c.text));
    ASSERT_TRUE(std::holds_alternative<Base64Error>(decoded));
    EXPECT_EQ(std::get<Base64Error>(decoded), c.error);
  }
}

TEST(Base64Test, DescribesErrorsWithOffsetAndByte) {
  EXPECT_EQ((Base64Error{Kind::InvalidByte, 360, 10}).describe(), "Invalid byte 10, offset 360.");
  EXPECT_EQ((Base64Error{Kind::InvalidLastSymbol, 1, 'R'}).describe(),
            "Invalid last symbol 82, offset 1.");
  EXPECT_EQ((Base64Error{Kind::InvalidLength}).describe(),
            "Encoded text cannot have a 6-bit remainder.");
}

TEST(Base64Test, EveryByteValueRoundTrips) {
  Bytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  // 37 leaves 1 when divided by 3, so the lengths 0, 37, 74 and on to 222 cycle through zero, two
  // and one "=" of padding.
  for (std::size_t length = 0; length <= all.size(); length += 37) {
    const Bytes part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
    auto decoded = base64_decode(bytes_of(base64_encode(part)));
    ASSERT_TRUE(std::holds_alternative<Bytes>(decoded));
    EXPECT_EQ(std::get<Bytes>(decoded), part);
  }
}

}  // namespace
}  // namespace vandrel
