#include "random/bounded_draws.hpp"

namespace vandrel {
namespace {

// The `count` bits of |value| from bit `from` on, where `from` is a multiple of 32.
UInt128 bits_at(mpz_srcptr value, std::size_t from, unsigned count) {
  const auto limb = static_cast<mp_size_t>(from / 64);
  const unsigned shift = from % 64;
  // mpz_getlimbn gives 0 for limbs above the value's highest non-zero one.
  mp_limb_t low = mpz_getlimbn(value, limb);
  mp_limb_t high = mpz_getlimbn(value, limb + 1);
  if (shift != 0) {
    low = low >> shift | high << (64 - shift);
    high = high >> shift | mpz_getlimbn(value, limb + 2) << (64 - shift);
  }
  const UInt128 bits = static_cast<UInt128>(high) << 64 | low;
  return count == 128 ? bits : bits & ((UInt128{1} << count) - 1);
}

}  // namespace

BoundedDraws::BoundedDraws(mpz_srcptr bound)
    : bits_(static_cast<unsigned>(mpz_sizeinbase(bound, 2))),
      slot_bits_(std::size_t{(bits_ + WORD_BITS - 1) / WORD_BITS} * WORD_BITS),
      bound_(low_128_bits(bound)) {
  mpz_set(bound_value_.get(), bound);
}

std::optional<BoundedDraws> BoundedDraws::for_bound(mpz_srcptr bound) {
  if (mpz_cmp_ui(bound, 3) < 0 || mpz_sizeinbase(bound, 2) > 128 ||
      mpz_scan1(bound, 0) + 1 == mpz_sizeinbase(bound, 2)) {
    return std::nullopt;
  }
  BoundedDraws draws(bound);
  if (!draws.agrees_with_single_draws()) return std::nullopt;
  return draws;
}

bool BoundedDraws::agrees_with_single_draws() {
  // Fixed seeds, checked once per bound: enough batches for the generator to refill its buffer
  // of 624 words several times. Both states call GMP for their words, so that the batches take
  // the layout checked here whatever the states the program makes later do.
  constexpr int BATCHES = 200;
  RandomState single(2026, RandomState::GmpCalls{});
  RandomState batched(2026, RandomState::GmpCalls{});
  BigInt value;
  std::array<UInt128, BATCH> out;
  for (int n = 0; n < BATCHES; ++n) {
    draw(batched, out);
    for (const UInt128 drawn : out) {
      single.draw_below(value.get(), bound_value_.get());
      if (low_128_bits(value.get()) != drawn) return false;
    }
  }
  return true;
}

void BoundedDraws::draw(RandomState& random, std::span<UInt128> out) {
  if (random.makes_own_words()) {
    random.draw_below(bound_, bits_, out);
    return;
  }
  for (std::size_t at = 0; at < out.size(); at += BATCH) draw_batch(random, out.subspan(at, BATCH));
}

void BoundedDraws::draw_batch(RandomState& random, std::span<UInt128> out) {
  random.draw_bits(batch_.get(), BATCH * slot_bits_);
  std::size_t made = 0;
  int attempts = 0;
  // An attempt becomes the next draw, unless it is at or above the bound and attempts remain.
  const auto attempt = [&](UInt128 value) {
    ++attempts;
    if (value >= bound_ && attempts < MAX_ATTEMPTS) return;
    out[made++] = value >= bound_ ? value - bound_ : value;
    attempts = 0;
  };
  for (std::size_t slot = 0; slot < BATCH; ++slot) {
    attempt(bits_at(batch_.get(), slot * slot_bits_, bits_));
  }
  while (made < BATCH) {
    random.draw_bits(attempt_.get(), bits_);
    attempt(low_128_bits(attempt_.get()));
  }
}

}  // namespace vandrel
