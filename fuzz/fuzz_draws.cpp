// The random state's draws, built from the twister's words made here, against GMP's own calls on
// a generator seeded alike: the input is a seed and a list of draws (bits, bounds, runs of draws
// in one pass).
#include <gmp.h>
#include <gmpxx.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/big_int.hpp"
#include "base/int128.hpp"
#include "random/random_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span input(data, size);
  if (input.size() < 8) return 0;
  vandrel::SeedBytes seed{};
  std::copy_n(input.begin(), 8, seed.begin());
  input = input.subspan(8);
  vandrel::RandomState ours(seed);
  if (!ours.makes_own_words()) return 0;  // GMP's calls: nothing of ours to compare
  mpz_class seed_value;
  mpz_import(seed_value.get_mpz_t(), seed.size(), -1, 1, 0, 0, seed.data());
  gmp_randclass gmp(gmp_randinit_mt);
  gmp.seed(seed_value);

  const mpz_class noise_width = (mpz_class(1) << 73) - 1;
  vandrel::BigInt drawn;
  while (input.size() >= 2) {
    const unsigned kind = input[0] % 4U;
    const unsigned bits = input[1] % 400U;
    input = input.subspan(2);
    if (kind == 0) {
      ours.draw_bits(drawn.get(), bits);
      if (mpz_cmp(drawn.get(), mpz_class(gmp.get_z_bits(bits)).get_mpz_t()) != 0) std::abort();
    } else if (kind == 1) {
      // A bound of up to `bits` bits from the input's next bytes (at least 1).
      mpz_class bound;
      const std::size_t bytes = std::min<std::size_t>(input.size(), (bits + 7) / 8);
      mpz_import(bound.get_mpz_t(), bytes, -1, 1, 0, 0, input.data());
      input = input.subspan(bytes);
      if (bound == 0) bound = 1;
      ours.draw_below(drawn.get(), bound.get_mpz_t());
      if (mpz_cmp(drawn.get(), mpz_class(gmp.get_z_range(bound)).get_mpz_t()) != 0) std::abort();
    } else {
      // Many draws in one pass: of the noise (up to 400, across refills of the twister's words),
      // or below a bound of three words just above a power of two, which refuses about half of
      // the attempts.
      const mpz_class bound =
          kind == 2 ? noise_width : mpz_class((mpz_class(1) << (64 + bits % 32)) + 1);
      const std::size_t count = kind == 2 ? 1 + bits : 1 + bits % 64;
      std::array<vandrel::UInt128, 400> batch{};
      ours.draw_below(vandrel::low_128_bits(bound.get_mpz_t()),
                      static_cast<unsigned>(mpz_sizeinbase(bound.get_mpz_t(), 2)),
                      std::span(batch).first(count));
      for (std::size_t i = 0; i < count; ++i) {
        const mpz_class expected = gmp.get_z_range(bound);
        if (batch[i] != vandrel::low_128_bits(expected.get_mpz_t())) std::abort();
      }
    }
  }
  return 0;
}
