/*
 * Turns a block of signed values into one ciphertext: the sum of value times basis element,
 * reduced modulo M and centred. for_key checks a key and precomputes its constants once; kernels
 * then share them read-only and write only to scratch of their own. In combine, quotient gives one
 * quotient per value, their signed total is Q, and one of the two sum methods leaves the sum less
 * Q * M in sum_ as two's complement. combine then splits off the sign, subtracts M until the
 * magnitude is below it, and centres the result in place.
 */
#include "cipher/kernels/encrypt/encrypt_kernel.hpp"

#include <algorithm>

#include "cipher/kernels/limbs.hpp"

namespace vandrel {
namespace {

// The offsets that make the factors of the column sum non-negative (see EncryptKernel).
constexpr unsigned VALUE_OFFSET_BITS = 80;
// With 87 here, a negative Q would push 2^87 - Q past the 87 bits a factor may have.
constexpr unsigned QUOTIENT_OFFSET_BITS = 86;
// sum += (or -=) factor * limb * 2^(64 * shift), modulo 2^(64 * sum.size()).
void accumulate(std::span<mp_limb_t> sum, const mp_limb_t* factor, std::size_t n, mp_limb_t limb,
                std::size_t shift, bool subtract) {
  if (limb == 0) return;
  mp_limb_t* at = sum.data() + shift;
  // The limbs above the product, which take its carry: with a sum of n + 3 limbs, 3 at shift 0 and
  // 2 at shift 1. mpn_add_1 and mpn_sub_1 need at least one.
  const auto rest = static_cast<mp_size_t>(sum.size() - shift - n);
  const auto size = static_cast<mp_size_t>(n);
  if (subtract) {
    // The borrow has to run up to the top limb, so that a sum below zero becomes two's complement:
    // 0 - 1 leaves ones in every limb.
    const mp_limb_t borrow = mpn_submul_1(at, factor, size, limb);
    mpn_sub_1(at + n, at + n, rest, borrow);
  } else {
    const mp_limb_t carry = mpn_addmul_1(at, factor, size, limb);
    mpn_add_1(at + n, at + n, rest, carry);
  }
}

void set_from_limbs(BigInt& out, const mp_limb_t* limbs, std::size_t n, bool negative) {
  mp_limb_t* target = mpz_limbs_write(out.get(), static_cast<mp_size_t>(n));
  std::copy_n(limbs, n, target);
  // mpz_limbs_finish drops high zero limbs; a zero magnitude is zero whatever the sign.
  const auto size = static_cast<mp_size_t>(n);
  mpz_limbs_finish(out.get(), negative ? -size : size);
}

}  // namespace

std::optional<UInt128> estimated_quotient(UInt128 magnitude, std::span<const mp_limb_t, 3> f) {
  const mp_limb_t a0 = low(magnitude);
  const mp_limb_t a1 = high(magnitude);
  // T = (a1, a0) * (f2, f1, f0), limb by limb.
  UInt128 product = static_cast<UInt128>(a0) * f[0];
  // The lowest limb of T is dropped and only its carry goes on. No step here overflows, even with
  // two limbs added: (2^64 - 1)^2 + 2 * (2^64 - 1) = 2^128 - 1.
  product = static_cast<UInt128>(a0) * f[1] + high(product);
  mp_limb_t t1 = low(product);
  product = static_cast<UInt128>(a0) * f[2] + high(product);
  mp_limb_t t2 = low(product);
  mp_limb_t t3 = high(product);
  product = static_cast<UInt128>(a1) * f[0] + t1;
  product = static_cast<UInt128>(a1) * f[1] + t2 + high(product);
  t2 = low(product);
  product = static_cast<UInt128>(a1) * f[2] + t3 + high(product);
  t3 = low(product);
  const mp_limb_t t4 = high(product);
  // The fraction T mod 2^192 is at least 2^128 below 2^192 unless its top limb is all ones.
  if (t2 == ~mp_limb_t{0}) return std::nullopt;
  return static_cast<UInt128>(t4) << LIMB_BITS | t3;
}

std::optional<EncryptKernel> EncryptKernel::for_key(mpz_srcptr modulus,
                                                    std::span<const BigInt> basis,
                                                    KernelMethod method) {
  if (mpz_sgn(modulus) <= 0) return std::nullopt;
  // An element equal to M would give the fraction 2^192, one bit more than its three limbs hold.
  for (const BigInt& element : basis) {
    if (mpz_sgn(element.get()) < 0 || mpz_cmp(element.get(), modulus) >= 0) return std::nullopt;
  }
  auto constants = std::make_shared<Constants>();
  Constants& c = *constants;
  const std::size_t n = mpz_size(modulus);
  c.limbs = n;
  c.modulus.resize(n);
  copy_limbs(modulus, n, c.modulus.data());
  BigInt half;
  mpz_fdiv_q_2exp(half.get(), modulus, 1);
  c.half_modulus.resize(n);
  copy_limbs(half.get(), n, c.half_modulus.data());
  c.basis.resize(n * basis.size());
  c.fractions.resize(3 * basis.size());
  BigInt fraction;
  for (std::size_t i = 0; i < basis.size(); ++i) {
    copy_limbs(basis[i].get(), n, c.basis.data() + i * n);
    mpz_mul_2exp(fraction.get(), basis[i].get(), mp_bitcnt_t{3} * LIMB_BITS);
    mpz_fdiv_q(fraction.get(), fraction.get(), modulus);  // below 2^192, since e_i < M
    copy_limbs(fraction.get(), 3, c.fractions.data() + 3 * i);
    BigInt copy;
    mpz_set(copy.get(), basis[i].get());
    c.basis_values.push_back(std::move(copy));
  }
  mpz_set(c.modulus_value.get(), modulus);
  if (method == KernelMethod::Fastest) {
    std::vector<mpz_srcptr> elements;
    BigInt offset;
    for (const BigInt& element : basis) {
      elements.push_back(element.get());
      mpz_add(offset.get(), offset.get(), element.get());
    }
    // M goes last, to match the last entry of factors_, which sum_by_columns fills from Q.
    elements.push_back(modulus);
    // If this gives none, columns stays empty and combine sums limb by limb, as it does for the
    // scalar method.
    c.columns = CrtColumns::for_elements(elements);
    if (c.columns) {
      // 2^80 * sum(e_i) + 2^86 * M, below 2^87 * M.
      mpz_mul_2exp(offset.get(), offset.get(), VALUE_OFFSET_BITS);
      BigInt term;
      mpz_mul_2exp(term.get(), modulus, QUOTIENT_OFFSET_BITS);
      mpz_add(offset.get(), offset.get(), term.get());
      c.offset.resize(n + 3);
      copy_limbs(offset.get(), n + 3, c.offset.data());
    }
  }
  return EncryptKernel(std::move(constants));
}

// constants_ is declared before the scratch members and so is initialised first; their sizes are
// read through it because the parameter has been moved from.
EncryptKernel::EncryptKernel(std::shared_ptr<const Constants> constants)
    : constants_(std::move(constants)),
      sum_(constants_->limbs + 3),
      factors_(constants_->fractions.size() / 3 + 1) {
  // The exact quotient's product is below 2^128 * M: room for it now, so that no block allocates.
  mpz_realloc2(product_.get(), (constants_->limbs + 3) * LIMB_BITS);
  mpz_realloc2(exact_.get(), mp_bitcnt_t{3} * LIMB_BITS);
}

EncryptKernel EncryptKernel::for_another_thread() const { return EncryptKernel(constants_); }

std::size_t EncryptKernel::scratch_bytes() const {
  // sum_ and product_ have n + 3 limbs each, and exact_ has three.
  return sizeof(mp_limb_t) * (2 * sum_.size() + 3) + sizeof(UInt128) * factors_.size();
}

UInt128 EncryptKernel::quotient(std::size_t index, UInt128 magnitude) {
  const std::span<const mp_limb_t, 3> f(constants_->fractions.data() + 3 * index, 3);
  if (const std::optional<UInt128> estimate = estimated_quotient(magnitude, f)) return *estimate;
  // The fraction is too close to the next integer to tell: divide exactly.
  const mp_limb_t limbs[2] = {low(magnitude), high(magnitude)};
  // For example, |v| = 3, e = 70 and M = 105 give T = 2^193 - 2: its whole part is 1 and the top
  // limb of its fraction is all ones, while 210 / 105 is exactly 2.
  mpz_import(product_.get(), 2, -1, sizeof(mp_limb_t), 0, 0, limbs);
  mpz_mul(product_.get(), product_.get(), constants_->basis_values[index].get());
  mpz_fdiv_q(exact_.get(), product_.get(), constants_->modulus_value.get());
  return low_128_bits(exact_.get());
}

void EncryptKernel::sum_by_limbs(std::span<const Int128> values, Int128 quotients) {
  const Constants& c = *constants_;
  const std::size_t n = c.limbs;
  std::fill(sum_.begin(), sum_.end(), 0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const bool negative = values[i] < 0;
    const auto magnitude = static_cast<UInt128>(negative ? -values[i] : values[i]);
    const mp_limb_t* element = c.basis.data() + i * n;
    // The partial sums may drop below zero or change sign between passes. They wrap modulo 2^(64 *
    // (n + 3)), which does not matter since the final S fits with its sign.
    accumulate(sum_, element, n, low(magnitude), 0, negative);
    accumulate(sum_, element, n, high(magnitude), 1, negative);
  }
  const bool add_back = quotients < 0;
  const auto q = static_cast<UInt128>(add_back ? -quotients : quotients);
  // Q * M is to be taken away, so the flag is turned round: a negative Q adds |Q| * M.
  accumulate(sum_, c.modulus.data(), n, low(q), 0, !add_back);
  accumulate(sum_, c.modulus.data(), n, high(q), 1, !add_back);
}

void EncryptKernel::sum_by_columns(std::span<const Int128> values, Int128 quotients) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A value of -3 becomes 2^80 - 3. The sum is then too large by 2^80 * e_i, which the offset
    // takes off again below.
    factors_[i] = static_cast<UInt128>(values[i] + (Int128{1} << VALUE_OFFSET_BITS));
  }
  factors_.back() = static_cast<UInt128>((Int128{1} << QUOTIENT_OFFSET_BITS) - quotients);
  constants_->columns->multiply_accumulate(factors_, sum_);
  // The borrow out of the top limb is ignored: it occurs when S is negative, and the limbs left
  // are then its two's complement.
  mpn_sub_n(sum_.data(), sum_.data(), constants_->offset.data(),
            static_cast<mp_size_t>(sum_.size()));
}

void EncryptKernel::combine(std::span<const Int128> values, BigInt& ciphertext) {
  const SignedLimbs combined = combine(values);
  set_from_limbs(ciphertext, combined.magnitude.data(), combined.magnitude.size(),
                 combined.negative);
}

EncryptKernel::SignedLimbs EncryptKernel::combine(std::span<const Int128> values) {
  const Constants& c = *constants_;
  const std::size_t n = c.limbs;
  Int128 quotients = 0;  // Q, |Q| < k * 2^80 for k elements
  // There must be one value per basis element: the index selects the element's fraction, and in
  // the column sum a missing value would leave the previous block's factor in use.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const bool negative = values[i] < 0;
    const auto magnitude = static_cast<UInt128>(negative ? -values[i] : values[i]);
    const auto q = static_cast<Int128>(quotient(i, magnitude));
    quotients += negative ? -q : q;
  }
  // S = sum(v_i * e_i) - Q * M: the sum of the truncated remainders, in (-8M, 8M).
  if (c.columns) {
    sum_by_columns(values, quotients);
  } else {
    sum_by_limbs(values, quotients);
  }

  // |S| is far below the range of n + 3 limbs, so the top bit is purely the sign.
  const bool negative = (sum_[n + 2] >> (LIMB_BITS - 1)) != 0;
  if (negative) mpn_neg(sum_.data(), sum_.data(), static_cast<mp_size_t>(n + 3));
  // |S| < 8M fits in n + 1 limbs; r = |S| mod M keeps the sign of S, as a truncating remainder.
  const auto size = static_cast<mp_size_t>(n);
  // A non-zero limb n means the value exceeds any n-limb M, so M can be subtracted even where the
  // low n limbs are smaller; the borrow is then taken from limb n.
  while (sum_[n] != 0 || mpn_cmp(sum_.data(), c.modulus.data(), size) >= 0) {
    sum_[n] -= mpn_sub_n(sum_.data(), sum_.data(), c.modulus.data(), size);
  }
  // A positive r above floor(M/2) becomes r - M; a negative r stays.
  const std::span<const mp_limb_t> magnitude(sum_.data(), n);
  // With M = 105 and half 52, r = 52 stays, while r = 104 becomes 105 - 104 = 1 with a negative
  // sign. The span above views sum_, so it shows the new limbs.
  if (!negative && mpn_cmp(sum_.data(), c.half_modulus.data(), size) > 0) {
    mpn_sub_n(sum_.data(), c.modulus.data(), sum_.data(), size);
    return {magnitude, true};
  }
  return {magnitude, negative};
}

}  // namespace vandrel
