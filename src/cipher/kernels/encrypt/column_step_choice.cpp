#include "cipher/kernels/encrypt/column_step_choice.hpp"

#include <algorithm>
#include <vector>

#include "base/int128.hpp"
#include "cipher/kernels/limbs.hpp"

namespace vandrel {
namespace {

// The columns by their definition, one product at a time: what every step of `step`'s digits
// must give.
void column_sums_plain(const ColumnStep& step, const std::uint64_t* digits, std::size_t terms,
                       const std::uint64_t* table, std::size_t columns, std::uint64_t* column) {
  const std::uint64_t mask = mask_of(step.digit_bits);
  const bool halves = column_shape::splits_products(step.digit_bits);
  std::fill_n(column, columns, 0);
  for (std::size_t row = 0; row < terms * step.factor_digits; ++row) {
    for (std::size_t k = 0; k < columns; ++k) {
      const UInt128 product = static_cast<UInt128>(digits[row]) * table[row * columns + k];
      if (!halves) {
        column[k] += static_cast<std::uint64_t>(product);
        continue;
      }
      column[k] += static_cast<std::uint64_t>(product) & mask;
      if (k + 1 < columns) column[k + 1] += static_cast<std::uint64_t>(product >> step.digit_bits);
    }
  }
}

// A table and digits of the shape a key of genkey's gives (nine terms of 27 limbs) in the step's
// digits, every digit at its largest or drawn by a fixed rule, to check steps on.
struct TrialSums {
  static constexpr std::size_t TERMS = 9;
  static constexpr std::size_t LIMBS = 27;

  explicit TrialSums(const ColumnStep& of)
      : step(of), columns(column_shape::columns_for(LIMBS, of.digit_bits, of.factor_digits)) {
    const std::uint64_t mask = mask_of(step.digit_bits);
    std::uint64_t x = 0x9E3779B97F4A7C15;
    const auto next = [&x, mask] {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      return x % 4 == 0 ? mask : x & mask;
    };
    digits.resize(TERMS * step.factor_digits);
    table.resize(digits.size() * columns);
    for (std::uint64_t& digit : digits) digit = next();
    // The top column stays empty, as the layout leaves it for the high halves.
    for (std::size_t row = 0; row < digits.size(); ++row) {
      for (std::size_t k = 0; k + 1 < columns; ++k) table[row * columns + k] = next();
    }
  }

  bool agree() const {
    std::vector<std::uint64_t> expected(columns);
    std::vector<std::uint64_t> got(columns);
    column_sums_plain(step, digits.data(), TERMS, table.data(), columns, expected.data());
    step.sums(digits.data(), TERMS, table.data(), columns, got.data());
    return expected == got;
  }

  ColumnStep step;
  std::size_t columns;
  std::vector<std::uint64_t> digits;
  std::vector<std::uint64_t> table;
};

}  // namespace

std::vector<ColumnStep> column_steps_for(const ProcessorUnits& units) {
  std::vector<ColumnStep> steps;
  if (units.ifma) steps.push_back(IFMA_COLUMN_STEP);
  if (units.avx512) steps.push_back(AVX512_COLUMN_STEP);
  if (units.avx2) steps.push_back(AVX2_COLUMN_STEP);
  return steps;
}

std::vector<ColumnStep> agreeing_column_steps() {
  static const std::vector<ColumnStep> agreeing = [] {
    std::vector<ColumnStep> steps = column_steps_for(ProcessorUnits::of_this_processor());
    std::erase_if(steps, [](const ColumnStep& step) { return !TrialSums(step).agree(); });
    return steps;
  }();
  return agreeing;
}

}  // namespace vandrel
