#include "cipher/kernels/decrypt/quotient_step_choice.hpp"

#include <array>
#include <cstdint>

#include "cipher/kernels/decrypt/exact_residues.hpp"
#include "cipher/kernels/decrypt/lane_quotients.hpp"
#include "cipher/kernels/fastest_step.hpp"

namespace vandrel {
namespace {

// How long `lanes` takes for a few ciphertexts of a key of genkey's (27 limbs), in ticks of the
// processor's clock.
std::uint64_t time_quotients(const LaneQuotients& lanes) {
  constexpr std::size_t CIPHERTEXT_LIMBS = 27;
  constexpr int CALLS = 64;
  std::array<mp_limb_t, CIPHERTEXT_LIMBS> magnitude{};
  for (std::size_t j = 0; j < magnitude.size(); ++j) magnitude[j] = 0x9E3779B97F4A7C15ULL * (j + 3);
  LaneQuotients::Words out{};
  return ticks_of([&] {
    for (int call = 0; call < CALLS; ++call) {
      magnitude[0] += out[0];  // each call depends on the one before
      lanes.words(magnitude, out);
    }
  });
}

}  // namespace

std::vector<QuotientStep> quotient_steps_for(const ProcessorUnits& units) {
  std::vector<QuotientStep> steps;
  if (units.ifma) steps.push_back(IFMA_QUOTIENT_STEP);
  if (units.avx512) steps.push_back(AVX512_QUOTIENT_STEP);
  if (units.avx2) steps.push_back(AVX2_QUOTIENT_STEP);
  steps.push_back(SCALAR_QUOTIENT_STEP);
  return steps;
}

bool quotients_agree(const LaneQuotients& lanes, const ExactResidues& exact) {
  // Every limb at its largest, a pattern, small limbs and single ones; as long as the tables
  // serve and as long as genkey's ciphertexts; of both signs.
  std::array<mp_limb_t, LaneQuotients::MAX_LIMBS> magnitude{};
  for (int trial = 0; trial < 4; ++trial) {
    for (std::size_t j = 0; j < magnitude.size(); ++j) {
      const mp_limb_t patterns[] = {~mp_limb_t{0}, 0x9E3779B97F4A7C15ULL * (j + 1), j, 1};
      magnitude[j] = patterns[trial];
    }
    for (const std::size_t limbs : {magnitude.size(), std::size_t{27}}) {
      const std::span<const mp_limb_t> value(magnitude.data(), limbs);
      for (const bool negative : {false, true}) {
        const std::optional<Block> block = lanes.decrypt(value, negative);
        if (block && *block != exact.decrypt(value, negative)) return false;
      }
    }
  }
  return true;
}

std::optional<QuotientStep> fastest_quotient_step(std::span<const BigInt> primes) {
  static const std::optional<QuotientStep> fastest = [&]() -> std::optional<QuotientStep> {
    const std::optional<ExactResidues> exact = ExactResidues::for_primes(primes);
    if (!exact) return std::nullopt;
    std::vector<LaneQuotients> candidates;
    for (const QuotientStep& step : quotient_steps_for(ProcessorUnits::of_this_processor())) {
      LaneQuotients lanes(primes, step);
      if (quotients_agree(lanes, *exact)) candidates.push_back(std::move(lanes));
    }
    const std::optional<LaneQuotients> best = fastest_of(candidates, time_quotients);
    if (!best) return std::nullopt;
    return best->step();
  }();
  return fastest;
}

}  // namespace vandrel
