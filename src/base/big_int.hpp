// BigInt owns one GMP integer. The code calls the named mpz functions on get() directly, so that
// every rounding rule and every random draw is visible where it happens.
#pragma once

#include <gmp.h>

#include <cstring>
#include <string>

namespace vandrel {

// The bits of one of GMP's limbs: the kernels and the generator's words take 64.
inline constexpr unsigned LIMB_BITS = 64;
static_assert(GMP_NUMB_BITS == LIMB_BITS && sizeof(mp_limb_t) * 8 == LIMB_BITS);

class BigInt {
 public:
  BigInt() { mpz_init(value_); }
  explicit BigInt(unsigned long value) { mpz_init_set_ui(value_, value); }
  ~BigInt() { mpz_clear(value_); }

  // Room for `bits` bits, so that values up to that size are set without reallocating.
  static BigInt with_capacity(mp_bitcnt_t bits) {
    BigInt result;
    mpz_realloc2(result.value_, bits);
    return result;
  }

  BigInt(const BigInt&) = delete;
  BigInt& operator=(const BigInt&) = delete;

  // A moved-from BigInt holds a valid, unspecified value. mpz_init does not allocate, so moving
  // is cheap.
  BigInt(BigInt&& other) noexcept {
    mpz_init(value_);
    mpz_swap(value_, other.value_);
  }
  BigInt& operator=(BigInt&& other) noexcept {
    mpz_swap(value_, other.value_);
    return *this;
  }

  mpz_ptr get() { return value_; }
  mpz_srcptr get() const { return value_; }

 private:
  mpz_t value_;
};

// The value in decimal, with a leading "-" when negative.
inline std::string to_decimal(mpz_srcptr value) {
  std::string text(mpz_sizeinbase(value, 10) + 2, '\0');
  mpz_get_str(text.data(), 10, value);
  text.resize(std::strlen(text.c_str()));
  return text;
}

}  // namespace vandrel
