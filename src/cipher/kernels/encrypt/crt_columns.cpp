#include "cipher/kernels/encrypt/crt_columns.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "cipher/kernels/encrypt/column_step_choice.hpp"
#include "cipher/kernels/fastest_step.hpp"
#include "cipher/kernels/limbs.hpp"

namespace vandrel {
namespace {

using column_shape::LargeDigits;
using column_shape::SmallDigits;
constexpr std::size_t MAX_FACTOR_DIGITS = SmallDigits::FACTOR_DIGITS;

std::size_t columns_for(std::size_t limbs, const ColumnStep& step) {
  return column_shape::columns_for(limbs, step.digit_bits, step.factor_digits);
}

// The most columns and limbs any step needs: elements of MAX_LIMBS limbs in 29-bit digits.
constexpr std::size_t MAX_COLUMNS = 192;
constexpr std::size_t MAX_LIMBS_OUT = MAX_COLUMNS / SmallDigits::PERIOD * SmallDigits::LIMBS + 1;
static_assert(digits_in(CrtColumns::MAX_LIMBS, SmallDigits::BITS) + 3 <= MAX_COLUMNS);

// Column K of a period added into the window (low, high), which holds the bits from the current
// limb on; the window moves up a limb first when column K starts in the next one. Column sums are
// below 2^63 and start below bit 64 of the window, and at most three start in one limb, so the
// window never overflows.
template <typename D, std::size_t K>
__attribute__((always_inline)) inline void carry_column(const std::uint64_t* column, mp_limb_t* out,
                                                        std::uint64_t& low, std::uint64_t& high) {
  constexpr std::size_t START = K * D::BITS;
  if constexpr (K > 0 && START / 64 != (START - D::BITS) / 64) {
    out[START / 64 - 1] = low;
    low = high;
    high = 0;
  }
  constexpr unsigned SHIFT = START % 64;
  const std::uint64_t x = column[K];
  std::uint64_t up = 0;
  if constexpr (SHIFT != 0) up = x >> (64 - SHIFT);
  // (high, low) += x << SHIFT as one add and one add-with-carry: written out, as GCC makes the
  // carry a byte in a register and back, which doubles the time of the whole carry.
  asm("addq %[down], %[low]\n\tadcq %[up], %[high]"
      : [low] "+r"(low), [high] "+r"(high)
      : [down] "r"(x << SHIFT), [up] "ri"(up)
      : "cc");
}

// The D::LIMBS limbs of one period of columns, with the carry into the next period in `carry`.
template <typename D, std::size_t... K>
void carry_period(const std::uint64_t* column, mp_limb_t* out, std::uint64_t& carry,
                  std::index_sequence<K...> /*columns*/) {
  std::uint64_t low = carry;
  std::uint64_t high = 0;
  (carry_column<D, K>(column, out, low, high), ...);
  // The period's last limb ends exactly where the next period's first column starts.
  out[D::LIMBS - 1] = low;
  carry = high;
}

// P = sum of column[k] * 2^(D::BITS * k) as limbs: D::LIMBS per period, and one more for the
// carry. Returns the number of limbs written.
template <typename D>
std::size_t carry_columns(const std::uint64_t* column, std::size_t columns, mp_limb_t* out) {
  std::uint64_t carry = 0;
  std::size_t written = 0;
  for (std::size_t k = 0; k < columns; k += D::PERIOD) {
    carry_period<D>(column + k, out + written, carry, std::make_index_sequence<D::PERIOD>{});
    written += D::LIMBS;
  }
  out[written++] = carry;
  return written;
}

// Whether CrtColumns can carry a step's columns: digits of one of the two sizes, as many a factor
// as a factor below 2^87 takes.
bool carried_here(const ColumnStep& step) {
  return (step.digit_bits == SmallDigits::BITS &&
          step.factor_digits == SmallDigits::FACTOR_DIGITS) ||
         (step.digit_bits == LargeDigits::BITS && step.factor_digits == LargeDigits::FACTOR_DIGITS);
}

// Elements of the shape a key of genkey's gives (nine of 27 limbs) and factors below 2^87, by a
// fixed pattern, to time the steps on: every step takes as long whatever the values.
struct TrialColumns {
  static constexpr std::size_t TERMS = 9;
  static constexpr std::size_t LIMBS = 27;
  static constexpr int CALLS = 256;
  static constexpr std::uint64_t PATTERN = 0x9E3779B97F4A7C15;

  TrialColumns() {
    std::array<mp_limb_t, LIMBS> limbs{};
    for (std::size_t t = 0; t < TERMS; ++t) {
      for (std::size_t j = 0; j < LIMBS; ++j) limbs[j] = PATTERN * (t * LIMBS + j + 1);
      mpz_import(elements[t].get(), limbs.size(), -1, sizeof(mp_limb_t), 0, 0, limbs.data());
      pointers.push_back(elements[t].get());
      const std::uint64_t high = PATTERN * (t + 1);
      const std::uint64_t low = PATTERN * (t + 7);
      factors[t] = (UInt128{high} << 64 | low) >> (128 - 87);
    }
  }

  // How long `columns` takes for a few blocks' sums, in ticks of the processor's clock.
  std::uint64_t ticks(const CrtColumns& columns) {
    std::array<mp_limb_t, LIMBS + 3> out{};
    return ticks_of([&] {
      for (int call = 0; call < CALLS; ++call) {
        columns.multiply_accumulate(factors, out);
        asm volatile("" : : "r"(out.data()) : "memory");
      }
    });
  }

  std::array<BigInt, TERMS> elements;
  std::vector<mpz_srcptr> pointers;
  std::array<UInt128, TERMS> factors{};
};

// The step, of this processor's that give the plain sums, that measured fastest at the whole of
// multiply_accumulate (the factors' digits, the sums and the carries: a step with faster sums can
// lose it in the carries of its wider digits); none if none does. Measured once per process.
std::optional<ColumnStep> fastest_step() {
  static const std::optional<ColumnStep> fastest = []() -> std::optional<ColumnStep> {
    TrialColumns trial;
    std::vector<CrtColumns> candidates;
    for (const ColumnStep& step : agreeing_column_steps()) {
      if (std::optional<CrtColumns> columns = CrtColumns::for_elements(trial.pointers, step)) {
        candidates.push_back(std::move(*columns));
      }
    }
    const std::optional<CrtColumns> best =
        fastest_of(candidates, [&](const CrtColumns& columns) { return trial.ticks(columns); });
    if (!best) return std::nullopt;
    return best->step();
  }();
  return fastest;
}

}  // namespace

std::optional<CrtColumns> CrtColumns::for_elements(std::span<const mpz_srcptr> elements) {
  const std::optional<ColumnStep> step = fastest_step();
  if (!step) return std::nullopt;
  return for_elements(elements, *step);
}

std::optional<CrtColumns> CrtColumns::for_elements(std::span<const mpz_srcptr> elements,
                                                   const ColumnStep& step) {
  if (!carried_here(step) || elements.empty() || elements.size() > MAX_TERMS) return std::nullopt;
  std::size_t limbs = 0;
  for (const mpz_srcptr element : elements) {
    if (mpz_sgn(element) < 0 || mpz_size(element) > MAX_LIMBS) return std::nullopt;
    limbs = std::max(limbs, mpz_size(element));
  }
  CrtColumns columns;
  columns.terms_ = elements.size();
  columns.columns_ = columns_for(limbs, step);
  columns.table_.assign(columns.terms_ * step.factor_digits * columns.columns_, 0);
  columns.step_ = step;
  std::vector<std::uint64_t> digits(digits_in(limbs, step.digit_bits));
  for (std::size_t t = 0; t < elements.size(); ++t) {
    to_digits(std::span(mpz_limbs_read(elements[t]), mpz_size(elements[t])), step.digit_bits,
              digits);
    for (std::size_t d = 0; d < step.factor_digits; ++d) {
      std::uint64_t* row = columns.table_.data() + (t * step.factor_digits + d) * columns.columns_;
      std::copy(digits.begin(), digits.end(), row + d);
    }
  }
  return columns;
}

void CrtColumns::multiply_accumulate(std::span<const UInt128> factors,
                                     std::span<mp_limb_t> out) const {
  if (step_.digit_bits == LargeDigits::BITS) {
    multiply_accumulate_in<LargeDigits>(factors, out);
  } else {
    multiply_accumulate_in<SmallDigits>(factors, out);
  }
}

template <typename D>
void CrtColumns::multiply_accumulate_in(std::span<const UInt128> factors,
                                        std::span<mp_limb_t> out) const {
  std::array<std::uint64_t, MAX_TERMS * MAX_FACTOR_DIGITS> digits;
  for (std::size_t t = 0; t < terms_; ++t) {
    UInt128 factor = factors[t];
    for (std::size_t d = 0; d < D::FACTOR_DIGITS; ++d) {
      digits[t * D::FACTOR_DIGITS + d] = static_cast<std::uint64_t>(factor) & D::MASK;
      factor >>= D::BITS;
    }
  }
  alignas(CACHE_LINE_BYTES) std::array<std::uint64_t, MAX_COLUMNS> column;
  step_.sums(digits.data(), terms_, table_.data(), columns_, column.data());
  std::array<mp_limb_t, MAX_LIMBS_OUT> limbs;
  const std::size_t written = carry_columns<D>(column.data(), columns_, limbs.data());
  const std::size_t kept = std::min(out.size(), written);
  std::copy_n(limbs.begin(), kept, out.begin());
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(kept), out.end(), 0);
}

}  // namespace vandrel
