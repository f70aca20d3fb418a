#include "cipher/kernels/crt_columns.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "cipher/kernels/fastest_step.hpp"
#include "cipher/kernels/limbs.hpp"

namespace vandrel {
namespace {

constexpr unsigned DIGIT_BITS = CrtColumns::DIGIT_BITS;
constexpr std::uint64_t DIGIT_MASK = (std::uint64_t{1} << DIGIT_BITS) - 1;
// The columns for elements of `limbs` limbs: column k gathers E_t[k - d] * f_t[d], so the last
// one in use is the top digit of an element times the top digit of a factor; rounded up to whole
// periods.
constexpr std::size_t columns_for(std::size_t limbs) {
  const std::size_t element_digits = (limbs * 64 + DIGIT_BITS - 1) / DIGIT_BITS;
  const std::size_t used = element_digits + CrtColumns::FACTOR_DIGITS - 1;
  return (used + CrtColumns::PERIOD_COLUMNS - 1) / CrtColumns::PERIOD_COLUMNS *
         CrtColumns::PERIOD_COLUMNS;
}
constexpr std::size_t MAX_COLUMNS = columns_for(CrtColumns::MAX_LIMBS);
constexpr std::size_t MAX_PERIODS = MAX_COLUMNS / CrtColumns::PERIOD_COLUMNS;

// The 29-bit digits of a non-negative integer, into `digits` (zero beyond the integer).
void to_digits(mpz_srcptr value, std::span<std::uint64_t> digits) {
  const std::span<const mp_limb_t> limbs(mpz_limbs_read(value), mpz_size(value));
  for (std::size_t i = 0; i < digits.size(); ++i) digits[i] = digit_at(limbs, DIGIT_BITS, i);
}

// Column K of a period added into the window (low, high), which holds the bits from the current
// limb on; the window moves up a limb first when column K starts in the next one. Column sums are
// below 2^63 and start below bit 64 of the window, and at most three start in one limb, so the
// window never overflows.
template <std::size_t K>
__attribute__((always_inline)) inline void carry_column(const std::uint64_t* column, mp_limb_t* out,
                                                        std::uint64_t& low, std::uint64_t& high) {
  constexpr std::size_t START = K * DIGIT_BITS;
  if constexpr (K > 0 && START / 64 != (START - DIGIT_BITS) / 64) {
    out[START / 64 - 1] = low;
    low = high;
    high = 0;
  }
  constexpr unsigned SHIFT = START % 64;
  const std::uint64_t x = column[K];
  high += static_cast<std::uint64_t>(__builtin_add_overflow(low, x << SHIFT, &low));
  if constexpr (SHIFT != 0) high += x >> (64 - SHIFT);
}

// The PERIOD_LIMBS limbs of one period of columns, with the carry into the next period in `carry`.
template <std::size_t... K>
void carry_period(const std::uint64_t* column, mp_limb_t* out, std::uint64_t& carry,
                  std::index_sequence<K...> /*columns*/) {
  std::uint64_t low = carry;
  std::uint64_t high = 0;
  (carry_column<K>(column, out, low, high), ...);
  // The period's last limb ends exactly where the next period's first column starts.
  out[CrtColumns::PERIOD_LIMBS - 1] = low;
  carry = high;
}

// P = sum of column[k] * 2^(29k) as limbs: PERIOD_LIMBS per period, and one more for the carry.
// Returns the number of limbs written.
std::size_t carry_columns(const std::uint64_t* column, std::size_t columns, mp_limb_t* out) {
  std::uint64_t carry = 0;
  std::size_t written = 0;
  for (std::size_t k = 0; k < columns; k += CrtColumns::PERIOD_COLUMNS) {
    carry_period(column + k, out + written, carry,
                 std::make_index_sequence<CrtColumns::PERIOD_COLUMNS>{});
    written += CrtColumns::PERIOD_LIMBS;
  }
  out[written++] = carry;
  return written;
}

// The columns by their definition, one product at a time: what every step must give.
void column_sums_plain(const std::uint64_t* digits, std::size_t terms, const std::uint64_t* table,
                       std::size_t columns, std::uint64_t* column) {
  std::fill_n(column, columns, 0);
  for (std::size_t row = 0; row < terms * CrtColumns::FACTOR_DIGITS; ++row) {
    for (std::size_t k = 0; k < columns; ++k) column[k] += digits[row] * table[row * columns + k];
  }
}

// A table and digits of the shape a key of genkey's gives (nine terms of 27 limbs, two periods
// of columns), every digit at its largest or drawn by a fixed rule, to check and time steps on.
struct TrialSums {
  static constexpr std::size_t TERMS = 9;
  static constexpr std::size_t COLUMNS = 2 * CrtColumns::PERIOD_COLUMNS;
  std::array<std::uint64_t, TERMS * CrtColumns::FACTOR_DIGITS> digits{};
  std::vector<std::uint64_t> table = std::vector<std::uint64_t>(digits.size() * COLUMNS);

  TrialSums() {
    std::uint64_t x = 0x9E3779B97F4A7C15;
    const auto next = [&x] {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      return x % 4 == 0 ? DIGIT_MASK : x & DIGIT_MASK;
    };
    for (std::uint64_t& digit : digits) digit = next();
    for (std::uint64_t& entry : table) entry = next();
  }

  bool agree(ColumnSums sums) const {
    std::array<std::uint64_t, COLUMNS> expected;
    std::array<std::uint64_t, COLUMNS> got;
    column_sums_plain(digits.data(), TERMS, table.data(), COLUMNS, expected.data());
    sums(digits.data(), TERMS, table.data(), COLUMNS, got.data());
    return expected == got;
  }

  // How long `sums` takes for a few sums, in ticks of the processor's clock.
  std::uint64_t ticks(ColumnSums sums) const {
    constexpr int CALLS = 256;
    std::array<std::uint64_t, COLUMNS> out;
    return ticks_of([&] {
      for (int call = 0; call < CALLS; ++call) {
        sums(digits.data(), TERMS, table.data(), COLUMNS, out.data());
        asm volatile("" : : "r"(out.data()) : "memory");
      }
    });
  }
};

// The fastest column step this processor has that gives the plain sums; none without AVX2.
// Measured once per process.
std::optional<ColumnStep> fastest_column_step() {
  static const std::optional<ColumnStep> fastest = [] {
    const TrialSums trial;
    std::vector<ColumnStep> candidates;
    if (cpu_has_avx512()) candidates.push_back(AVX512_COLUMN_STEP);
    if (cpu_has_avx2()) candidates.push_back(AVX2_COLUMN_STEP);
    std::erase_if(candidates, [&](const ColumnStep& step) { return !trial.agree(step.sums); });
    return fastest_of(candidates, [&](const ColumnStep& step) { return trial.ticks(step.sums); });
  }();
  return fastest;
}

}  // namespace

std::optional<CrtColumns> CrtColumns::for_elements(std::span<const mpz_srcptr> elements) {
  const std::optional<ColumnStep> step = fastest_column_step();
  if (!step) return std::nullopt;
  return for_elements(elements, *step);
}

std::optional<CrtColumns> CrtColumns::for_elements(std::span<const mpz_srcptr> elements,
                                                   const ColumnStep& step) {
  if (elements.empty() || elements.size() > MAX_TERMS) return std::nullopt;
  std::size_t limbs = 0;
  for (const mpz_srcptr element : elements) {
    if (mpz_sgn(element) < 0 || mpz_size(element) > MAX_LIMBS) return std::nullopt;
    limbs = std::max(limbs, mpz_size(element));
  }
  CrtColumns columns;
  columns.terms_ = elements.size();
  columns.columns_ = columns_for(limbs);
  const std::size_t element_digits = (limbs * 64 + DIGIT_BITS - 1) / DIGIT_BITS;
  columns.table_.assign(columns.terms_ * FACTOR_DIGITS * columns.columns_, 0);
  columns.step_ = step;
  std::vector<std::uint64_t> digits(element_digits);
  for (std::size_t t = 0; t < elements.size(); ++t) {
    to_digits(elements[t], digits);
    for (std::size_t d = 0; d < FACTOR_DIGITS; ++d) {
      std::uint64_t* row = columns.table_.data() + (t * FACTOR_DIGITS + d) * columns.columns_;
      std::copy(digits.begin(), digits.end(), row + d);
    }
  }
  return columns;
}

void CrtColumns::multiply_accumulate(std::span<const UInt128> factors,
                                     std::span<mp_limb_t> out) const {
  std::array<std::uint64_t, MAX_TERMS * FACTOR_DIGITS> digits;
  for (std::size_t t = 0; t < terms_; ++t) {
    UInt128 factor = factors[t];
    for (std::size_t d = 0; d < FACTOR_DIGITS; ++d) {
      digits[t * FACTOR_DIGITS + d] = static_cast<std::uint64_t>(factor) & DIGIT_MASK;
      factor >>= DIGIT_BITS;
    }
  }
  std::array<std::uint64_t, MAX_COLUMNS> column;
  step_.sums(digits.data(), terms_, table_.data(), columns_, column.data());
  std::array<mp_limb_t, MAX_PERIODS * PERIOD_LIMBS + 1> limbs;
  const std::size_t written = carry_columns(column.data(), columns_, limbs.data());
  const std::size_t kept = std::min(out.size(), written);
  std::copy_n(limbs.begin(), kept, out.begin());
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(kept), out.end(), 0);
}

}  // namespace vandrel
