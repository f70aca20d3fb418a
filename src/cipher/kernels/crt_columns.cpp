#include "cipher/kernels/crt_columns.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>
#include <vector>

#include "cipher/kernels/fastest_step.hpp"
#include "cipher/kernels/limbs.hpp"

namespace vandrel {
namespace {

// The columns after which digits of `bits` bits end exactly on a limb boundary.
constexpr std::size_t period_of(unsigned bits) { return 64 / std::gcd(64U, bits); }

// The two ways steps cut numbers into digits; PERIOD columns fill exactly LIMBS limbs.
template <unsigned Bits>
struct Digits {
  static constexpr unsigned BITS = Bits;
  static constexpr std::size_t FACTOR_DIGITS = (87 + Bits - 1) / Bits;  // factors below 2^87
  static constexpr std::size_t PERIOD = period_of(Bits);
  static constexpr std::size_t LIMBS = PERIOD * Bits / 64;
  static constexpr std::uint64_t MASK = mask_of(Bits);
};
using SmallDigits = Digits<29>;  // AVX2, AVX-512 F: products fit a lane
using LargeDigits = Digits<52>;  // IFMA: products in two halves, the high one a column up
static_assert(SmallDigits::PERIOD == 64 && SmallDigits::LIMBS == 29);
static_assert(LargeDigits::PERIOD == 16 && LargeDigits::LIMBS == 13);
constexpr std::size_t MAX_FACTOR_DIGITS = SmallDigits::FACTOR_DIGITS;

// Whether a step's products overflow a lane, so that their high halves go a column up.
bool splits_products(const ColumnStep& step) { return 2 * step.digit_bits > 64; }

// The columns for elements of `limbs` limbs: column k gathers E_t[k - d] * f_t[d], so the last
// one in use is the top digit of an element times the top digit of a factor, and the one above
// it where a product's high half goes a column up; rounded up to whole periods.
std::size_t columns_for(std::size_t limbs, const ColumnStep& step) {
  const std::size_t used =
      digits_in(limbs, step.digit_bits) + step.factor_digits - 1 + (splits_products(step) ? 1 : 0);
  const std::size_t period = period_of(step.digit_bits);
  return (used + period - 1) / period * period;
}

// The most columns and limbs any step needs: elements of MAX_LIMBS limbs in 29-bit digits.
constexpr std::size_t MAX_COLUMNS = 192;
constexpr std::size_t MAX_LIMBS_OUT = MAX_COLUMNS / SmallDigits::PERIOD * SmallDigits::LIMBS + 1;
static_assert(digits_in(CrtColumns::MAX_LIMBS, SmallDigits::BITS) + 3 <= MAX_COLUMNS);

// The digits of a non-negative integer, into `digits` (zero beyond the integer).
void to_digits(mpz_srcptr value, unsigned bits, std::span<std::uint64_t> digits) {
  const std::span<const mp_limb_t> limbs(mpz_limbs_read(value), mpz_size(value));
  for (std::size_t i = 0; i < digits.size(); ++i) digits[i] = digit_at(limbs, bits, i);
}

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

// The columns by their definition, one product at a time: what every step of `step`'s digits
// must give.
void column_sums_plain(const ColumnStep& step, const std::uint64_t* digits, std::size_t terms,
                       const std::uint64_t* table, std::size_t columns, std::uint64_t* column) {
  const std::uint64_t mask = mask_of(step.digit_bits);
  const bool halves = splits_products(step);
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
// digits, every digit at its largest or drawn by a fixed rule, to check and time steps on: the
// same sums of products whatever the digits.
struct TrialSums {
  static constexpr std::size_t TERMS = 9;
  static constexpr std::size_t LIMBS = 27;

  explicit TrialSums(const ColumnStep& of) : step(of), columns(columns_for(LIMBS, of)) {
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

  // How long the step takes for a few sums, in ticks of the processor's clock.
  std::uint64_t ticks() const {
    constexpr int CALLS = 256;
    std::vector<std::uint64_t> out(columns);
    return ticks_of([&] {
      for (int call = 0; call < CALLS; ++call) {
        step.sums(digits.data(), TERMS, table.data(), columns, out.data());
        asm volatile("" : : "r"(out.data()) : "memory");
      }
    });
  }

  ColumnStep step;
  std::size_t columns;
  std::vector<std::uint64_t> digits;
  std::vector<std::uint64_t> table;
};

// Whether CrtColumns can carry a step's columns: digits of one of the two sizes, as many a factor
// as a factor below 2^87 takes.
bool carried_here(const ColumnStep& step) {
  return (step.digit_bits == SmallDigits::BITS &&
          step.factor_digits == SmallDigits::FACTOR_DIGITS) ||
         (step.digit_bits == LargeDigits::BITS && step.factor_digits == LargeDigits::FACTOR_DIGITS);
}

// The fastest column step this processor has that gives the plain sums; none without AVX2.
// Measured once per process, each step on trial sums made once for it.
std::optional<ColumnStep> fastest_column_step() {
  static const std::optional<ColumnStep> fastest = []() -> std::optional<ColumnStep> {
    std::vector<TrialSums> trials;
    if (cpu_has_ifma()) trials.emplace_back(IFMA_COLUMN_STEP);
    if (cpu_has_avx512()) trials.emplace_back(AVX512_COLUMN_STEP);
    if (cpu_has_avx2()) trials.emplace_back(AVX2_COLUMN_STEP);
    std::erase_if(trials, [](const TrialSums& trial) { return !trial.agree(); });
    const std::optional<TrialSums> best =
        fastest_of(trials, [](const TrialSums& trial) { return trial.ticks(); });
    if (!best) return std::nullopt;
    return best->step;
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
    to_digits(elements[t], step.digit_bits, digits);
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
  std::array<std::uint64_t, MAX_COLUMNS> column;
  step_.sums(digits.data(), terms_, table_.data(), columns_, column.data());
  std::array<mp_limb_t, MAX_LIMBS_OUT> limbs;
  const std::size_t written = carry_columns<D>(column.data(), columns_, limbs.data());
  const std::size_t kept = std::min(out.size(), written);
  std::copy_n(limbs.begin(), kept, out.begin());
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(kept), out.end(), 0);
}

}  // namespace vandrel
