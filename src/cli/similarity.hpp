// The Jaro-Winkler similarity behind "Did you mean ...?" suggestions.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

// Over Unicode characters, case-sensitive. The transposition count is not halved and the common
// prefix is not limited to four characters; the result is capped at 1.
double jaro_winkler(std::u32string_view a, std::u32string_view b);

// A candidate is offered when its similarity to the word is above this, strictly.
inline constexpr double SUGGESTION_THRESHOLD = 0.8;

// The candidates similar to `word`, least similar first; equally similar ones keep their order.
std::vector<std::string_view> similar_candidates(std::string_view word,
                                                 std::span<const std::string_view> candidates);

}  // namespace vandrel
