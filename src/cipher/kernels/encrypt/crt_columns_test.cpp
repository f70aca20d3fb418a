#include "cipher/kernels/encrypt/crt_columns.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "cipher/kernels/processor_units.hpp"
#include "support/emulated_steps.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::from_mpz;
using testing::to_mpz;

mpz_class to_mpz(UInt128 value) {
  mpz_class result(static_cast<unsigned long>(value >> 64));
  result <<= 64;
  return result + static_cast<unsigned long>(value);
}

// Every method there is here: each column step compiled against the emulated intrinsics, the real
// ones this processor has, and the one measured fastest here.
std::vector<CrtColumns> methods_for(const std::vector<BigInt>& elements) {
  std::vector<mpz_srcptr> pointers;
  pointers.reserve(elements.size());
  for (const BigInt& element : elements) pointers.push_back(element.get());
  std::vector<CrtColumns> methods;
  for (const ColumnStep& step : testing::column_steps_to_compare()) {
    methods.push_back(CrtColumns::for_elements(pointers, step).value());
  }
  if (std::optional<CrtColumns> fastest = CrtColumns::for_elements(pointers)) {
    methods.push_back(std::move(*fastest));
  } else {
    std::cout << "note: no AVX2 here; the column steps run emulated only\n";
  }
  return methods;
}

// Sums against GMP's for elements of sizes around the periods of both digit sizes (27 limbs is
// the size of a genkey modulus; in 29-bit digits 29 limbs fill one 64-column period and 30 need a
// second; in 52-bit digits 11 limbs fill one 16-column period, with the column of the high halves,
// and 12 need a second), factors at the extremes of their digits, and output widths shorter and
// longer than the sum.
TEST(CrtColumnsTest, SumsAreGmpsForEverySizeAndFactor) {
  gmp_randclass random(gmp_randinit_mt);
  random.seed(5);
  const UInt128 top = (UInt128{1} << 87) - 1;
  const UInt128 digit_ones = (UInt128{1} << 29) - 1;
  for (const std::size_t limbs : {1UL, 2UL, 11UL, 12UL, 26UL, 27UL, 28UL, 29UL, 30UL, 58UL, 64UL}) {
    for (const std::size_t terms : {1UL, 9UL, 21UL}) {
      SCOPED_TRACE(std::to_string(limbs) + " limbs, " + std::to_string(terms) + " terms");
      std::vector<BigInt> elements;
      for (std::size_t t = 0; t < terms; ++t) {
        const mp_bitcnt_t bits = 64 * limbs;
        // All ones, then random values of the full width.
        mpz_class value = t == 0
                              ? mpz_class((mpz_class(1) << bits) - 1)
                              : mpz_class(random.get_z_bits(bits) | (mpz_class(1) << (bits - 1)));
        elements.push_back(from_mpz(value));
      }
      const std::vector<CrtColumns> methods = methods_for(elements);
      const std::vector<std::vector<UInt128>> cases = {
          std::vector<UInt128>(terms, top),
          std::vector<UInt128>(terms, 0),
          std::vector<UInt128>(terms, digit_ones << 58 | digit_ones),
          std::vector<UInt128>(terms, UInt128{1} << 58),
      };
      std::vector<std::vector<UInt128>> all = cases;
      for (int n = 0; n < 50; ++n) {
        std::vector<UInt128> factors;
        for (std::size_t t = 0; t < terms; ++t) {
          const mpz_class f = random.get_z_bits(87);
          factors.push_back(static_cast<UInt128>(mpz_class(f >> 64).get_ui()) << 64 |
                            mpz_class(f & ~0UL).get_ui());
        }
        all.push_back(factors);
      }
      for (const std::vector<UInt128>& factors : all) {
        mpz_class expected = 0;
        for (std::size_t t = 0; t < terms; ++t)
          expected += to_mpz(factors[t]) * to_mpz(elements[t]);
        for (const std::size_t width : {limbs + 1, limbs + 3}) {
          const mpz_class wanted = expected % (mpz_class(1) << (64 * width));
          for (const CrtColumns& method : methods) {
            std::vector<mp_limb_t> out(width, 0xDEADBEEF);
            method.multiply_accumulate(factors, out);
            mpz_class got;
            mpz_import(got.get_mpz_t(), width, -1, sizeof(mp_limb_t), 0, 0, out.data());
            ASSERT_EQ(got, wanted) << method.step_name();
          }
        }
      }
    }
  }
}

// The step measured fastest is one of those this processor has: AVX-512 F or IFMA only where it
// has them.
TEST(CrtColumnsTest, TheMeasuredStepIsOneThisProcessorHas) {
  const BigInt element = from_mpz(mpz_class(12345));
  const std::optional<CrtColumns> columns = CrtColumns::for_elements(std::vector{element.get()});
  ASSERT_EQ(columns.has_value(), cpu_has_avx2());
  if (!columns) return;
  const std::string name = columns->step_name();
  EXPECT_TRUE(name == AVX2_COLUMN_STEP.name ||
              (cpu_has_avx512() && name == AVX512_COLUMN_STEP.name) ||
              (cpu_has_ifma() && name == IFMA_COLUMN_STEP.name))
      << name;
}

TEST(CrtColumnsTest, DeclinesWhatTheColumnsCannotHold) {
  std::vector<mpz_srcptr> none;
  EXPECT_FALSE(CrtColumns::for_elements(none, testing::EMULATED_AVX2_COLUMN_STEP).has_value());
  const BigInt one(1);
  const std::vector<mpz_srcptr> too_many(CrtColumns::MAX_TERMS + 1, one.get());
  EXPECT_FALSE(CrtColumns::for_elements(too_many, testing::EMULATED_AVX2_COLUMN_STEP).has_value());
  const std::vector<mpz_srcptr> most(CrtColumns::MAX_TERMS, one.get());
  EXPECT_TRUE(CrtColumns::for_elements(most, testing::EMULATED_AVX2_COLUMN_STEP).has_value());
  const BigInt negative = from_mpz(mpz_class(-5));
  EXPECT_FALSE(CrtColumns::for_elements(std::vector{one.get(), negative.get()},
                                        testing::EMULATED_AVX2_COLUMN_STEP));
  const BigInt longest = from_mpz((mpz_class(1) << (64 * CrtColumns::MAX_LIMBS)) - 1);
  EXPECT_TRUE(
      CrtColumns::for_elements(std::vector{longest.get()}, testing::EMULATED_AVX2_COLUMN_STEP));
  // A step whose digits the carries do not follow.
  ColumnStep odd_digits = testing::EMULATED_AVX2_COLUMN_STEP;
  odd_digits.digit_bits = 30;
  EXPECT_FALSE(CrtColumns::for_elements(std::vector{one.get()}, odd_digits).has_value());
  const BigInt too_long = from_mpz(mpz_class(1) << (64 * CrtColumns::MAX_LIMBS));
  EXPECT_FALSE(
      CrtColumns::for_elements(std::vector{too_long.get()}, testing::EMULATED_AVX2_COLUMN_STEP));
}

}  // namespace
}  // namespace vandrel
