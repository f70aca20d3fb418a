/*
 * Holds lossy display and validation to one table, so the two cannot disagree about a sequence.
 */
#include "cli/utf8.hpp"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

TEST(Utf8Test, InvalidSequencesBecomeOneReplacementEach) {
  // The literals split after \xff because b would otherwise be read as another hex digit.
  const struct {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xe2\x82", "\xef\xbf\xbd"},  // a cut sequence is one replacement
      {"\xe0\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // overlong: no valid prefix
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
      {"\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(utf8_lossy(c.bytes), c.shown);
    // Only invalid input changes when shown, so equality doubles as the expected validity.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.shown);
  }
}

}  // namespace
}  // namespace vandrel
