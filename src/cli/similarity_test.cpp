/*
 * Pins the scores of jaro_winkler and the choice and order that similar_candidates derives from
 * them.
 */
#include "cli/similarity.hpp"

#include <gtest/gtest.h>

#include "cli/utf8.hpp"

namespace vandrel {
namespace {

TEST(SimilarityTest, JaroWinklerValues) {
  // For "crypt" and "encrypt" the window is 7 / 2 - 1 = 2, just enough for all five letters to
  // match: (5/5 + 5/7 + 5/5) / 3 = 0.9047619, with no prefix bonus.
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
    EXPECT_NEAR(jaro_winkler(c.a, c.b), c.expected, 1e-6);
  }
}

TEST(SimilarityTest, SuggestionsAreOrderedLeastSimilarFirst) {
  const std::string_view subcommands[] = {"genkey", "encrypt", "decrypt", "help"};
  // "ecrypt" shares its first letter with "encrypt", which therefore ranks last, as the better
  // match. "key" scores 0.5 against "genkey", since k and y lie three places off and the window is
  // 2.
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

}  // namespace
}  // namespace vandrel
