// Which quotient step decryption takes on this processor: the fastest, by trial timing, of those
// the processor has that agree with the exact residues.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "base/big_int.hpp"
#include "cipher/kernels/decrypt/exact_residues.hpp"
#include "cipher/kernels/decrypt/lane_quotients.hpp"
#include "cipher/kernels/decrypt/quotient_step.hpp"
#include "cipher/kernels/processor_units.hpp"

namespace vandrel {

// The steps that a processor with `units` runs, in the order that is usually fastest (IFMA,
// AVX-512 F, AVX2, then the scalar one, which every processor runs). Which is fastest on a given
// processor is measured: an AVX-512 F step can beat the IFMA one where IFMA's multipliers are
// slow.
std::vector<QuotientStep> quotient_steps_for(const ProcessorUnits& units);

// Whether `lanes` gives the blocks of `exact` (for the same primes) on a few fixed values, where it
// gives one: a last guard, at set-up, against a processor or a build that gets a step wrong.
bool quotients_agree(const LaneQuotients& lanes, const ExactResidues& exact);

// The step that measured fastest among this processor's steps that give the exact residues'
// bytes on a few fixed values of a key's eight primes (odd, positive, four limbs each); none if
// none does. Measured once per process, on the first key asked for: the steps' speeds hardly
// depend on the key.
std::optional<QuotientStep> fastest_quotient_step(std::span<const BigInt> primes);

}  // namespace vandrel
