/*
 * Checks the word matching behind subcommand suggestions and the UTF-8 handling. Each test walks a
 * table of inputs and expected results, with a trace naming the failing row.
 */
#include "main/similarity.hpp"

#include <gtest/gtest.h>

#include "main/utf8.hpp"

namespace vandrel {
namespace {

TEST(SimilarityTest, JaroWinklerValues) {
  const struct {
    const char32_t* a;
    const char32_t* b;
    double expected;
  } cases[] = {
      {U"", U"", 1.0},
      {U"", U"help", 0.0},
      {U"x", U"x", 1.0},
      {U"x", U"y", 0.0},
      {U"genky", U"genkey", 0.9666667},
      {U"ecrypt", U"decrypt", 0.9523810},
      {U"ecrypt", U"encrypt", 0.9571429},
      {U"crypt", U"encrypt", 0.9047619},
      {U"crypt", U"decrypt", 0.9047619},
      {U"hlep", U"help", 0.925},  // one transposition, counted whole
      {U"help", U"help", 1.0},
      {U"helpme", U"help", 0.9333333},  // the prefix bonus has no four-character limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(encode_utf8(c.a) + " / " + encode_utf8(c.b));
    // The expected values are rounded to seven decimals, hence the tolerance. For genky and
    // genkey, five matches give (5/5 + 5/6 + 1) / 3 = 0.9444, and the four-character prefix adds 4
    // * 0.1 * 0.0556, making 0.9667.
    EXPECT_NEAR(jaro_winkler(c.a, c.b), c.expected, 1e-6);
  }
}

// For ecrypt, decrypt (0.952) comes before encrypt (0.957), although the list has them the other
// way round.
TEST(SimilarityTest, SuggestionsAreOrderedLeastSimilarFirst) {
  const std::string_view subcommands[] = {"genkey", "encrypt", "decrypt", "help"};
  const struct {
    const char* word;
    std::vector<std::string_view> expected;
  } cases[] = {
      {"genky", {"genkey"}},
      {"ecrypt", {"decrypt", "encrypt"}},
      {"crypt", {"encrypt", "decrypt"}},  // a tie keeps the list order
      {"key", {}},
      {"ENCRYPT", {}},
      {"hepl", {"help"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(similar_candidates(c.word, subcommands), c.expected);
  }
}

TEST(Utf8Test, InvalidSequencesBecomeOneReplacementEach) {
  const struct {
    // Literals are split after \xff because a hex escape takes in every hex digit that follows, b
    // included.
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
    // No row's input contains U+FFFD itself, so unchanged bytes mean that nothing needed
    // replacing.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.shown);
  }
}

}  // namespace
}  // namespace vandrel
