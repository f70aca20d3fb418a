#include "cipher/kernels/crt_columns.hpp"

#include <algorithm>
#include <array>
#include <utility>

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

}  // namespace

std::optional<CrtColumns> CrtColumns::for_elements(std::span<const mpz_srcptr> elements) {
  if (!cpu_has_avx2()) return std::nullopt;
  return for_elements(elements, AVX2_COLUMN_SUMS);
}

std::optional<CrtColumns> CrtColumns::for_elements(std::span<const mpz_srcptr> elements,
                                                   ColumnSums sums) {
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
  columns.sums_ = sums;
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
  sums_(digits.data(), terms_, table_.data(), columns_, column.data());
  std::array<mp_limb_t, MAX_PERIODS * PERIOD_LIMBS + 1> limbs;
  const std::size_t written = carry_columns(column.data(), columns_, limbs.data());
  const std::size_t kept = std::min(out.size(), written);
  std::copy_n(limbs.begin(), kept, out.begin());
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(kept), out.end(), 0);
}

}  // namespace vandrel
