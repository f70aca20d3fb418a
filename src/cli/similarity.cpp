/*
 * Finds the known names that a mistyped word may have meant. The word and each candidate are
 * decoded to code points and scored by Jaro similarity plus a bonus for a shared prefix; scores
 * above the threshold are sorted in ascending order, so a caller wanting one best name takes the
 * last.
 */
#include "cli/similarity.hpp"

#include <algorithm>
#include <utility>

#include "cli/utf8.hpp"

namespace vandrel {
namespace {

double jaro(std::u32string_view a, std::u32string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  if (a.size() == 1 && b.size() == 1) return a[0] == b[0] ? 1.0 : 0.0;

  // Two single characters were handled above because 1 / 2 - 1 would wrap around in unsigned
  // arithmetic.
  const std::size_t window = std::max(a.size(), b.size()) / 2 - 1;
  std::vector<bool> taken(b.size(), false);
  std::size_t matches = 0;
  std::size_t transpositions = 0;
  std::size_t previous = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t first = i >= window ? i - window : 0;
    const std::size_t last = std::min(b.size() - 1, i + window);
    for (std::size_t j = first; j <= last; ++j) {
      if (taken[j] || a[i] != b[j]) continue;
      taken[j] = true;
      // A match that lands before the previous one counts as out of order: for "hlep" and "help",
      // l matches index 2, then e matches index 1, giving one transposition.
      if (matches > 0 && j < previous) ++transpositions;
      ++matches;
      previous = j;
      break;
    }
  }
  if (matches == 0) return 0.0;
  const auto m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions)) / m) /
         3.0;
}

}  // namespace

double jaro_winkler(std::u32string_view a, std::u32string_view b) {
  const double similarity = jaro(a, b);
  const auto prefix =
      static_cast<double>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
  // A shared prefix of over ten characters makes the factor exceed 1 and would push the score past
  // 1 without the cap.
  return std::min(1.0, similarity + 0.1 * prefix * (1.0 - similarity));
}

std::vector<std::string_view> similar_candidates(std::string_view word,
                                                 std::span<const std::string_view> candidates) {
  const std::u32string typed = decode_utf8_lossy(word);
  std::vector<std::pair<double, std::string_view>> scored;
  for (const std::string_view candidate : candidates) {
    const double similarity = jaro_winkler(typed, decode_utf8_lossy(candidate));
    if (similarity > SUGGESTION_THRESHOLD) scored.emplace_back(similarity, candidate);
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string_view> names;
  names.reserve(scored.size());
  for (const auto& entry : scored) names.push_back(entry.second);
  return names;
}

}  // namespace vandrel
