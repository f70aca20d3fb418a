// A scalar emulation of the few vector intrinsics that the vector steps use, lane by lane, with
// the instructions' own rules (vpmuludq takes the low 32 bits of each lane; vpmadd52luq/huq the
// low 52 bits of each operand). The steps' sources are compiled against it in
// vandrel::emulated, so that they run, and are compared with the reference, on any processor.
// Only for tests, fuzzing and benchmarks.
#pragma once

#include <cstdint>
#include <cstring>

namespace vandrel::emulated {

// Performs the work of AVX2 and AVX-512 instructions on plain arrays of 64-bit lanes. A step loads
// bytes into a vector, combines vectors lane against lane, and stores the bytes back. Most
// intrinsics are thin names over shared templates that take the lane count from the vector type,
// so both widths follow one rule. The multiplications and the zero-masked forms have helpers of
// their own. No state is kept between calls, and sums wrap modulo 2^64 as they do in the hardware
// lanes.
struct __m256i {
  std::uint64_t lane[4];
};
struct __m512i {
  std::uint64_t lane[8];
};
using __mmask8 = std::uint8_t;

// The lane count is sizeof(Vector) / 8, which gives 4 for __m256i and 8 for __m512i, so a vector
// type must hold nothing but its 64-bit lanes. Lanes never affect each other, and no carry crosses
// from one to the next.
template <typename Vector, typename Operation>
Vector lanewise(const Vector& a, const Vector& b, Operation operation) {
  Vector result;
  for (unsigned i = 0; i < sizeof(Vector) / 8; ++i)
    result.lane[i] = operation(a.lane[i], b.lane[i]);
  return result;
}

// Copying with memcpy lets the address have any alignment, as the unaligned load intrinsics allow.
// A full vector is read, 32 or 64 bytes.
template <typename Vector>
Vector loaded(const void* at) {
  Vector result;
  std::memcpy(result.lane, at, sizeof result.lane);
  return result;
}

template <typename Vector>
void stored(void* at, const Vector& value) {
  std::memcpy(at, value.lane, sizeof value.lane);
}

template <typename Vector>
Vector added(const Vector& a, const Vector& b) {
  return lanewise(a, b, [](std::uint64_t x, std::uint64_t y) { return x + y; });
}

template <typename Vector>
Vector anded(const Vector& a, const Vector& b) {
  return lanewise(a, b, [](std::uint64_t x, std::uint64_t y) { return x & y; });
}

template <typename Vector>
Vector ored(const Vector& a, const Vector& b) {
  return lanewise(a, b, [](std::uint64_t x, std::uint64_t y) { return x | y; });
}

// A shift by 64 or more is undefined in C++, while the instruction gives zero, hence the test on
// the count. The vector is passed twice only because lanewise takes two operands; the second is
// ignored.
template <typename Vector>
Vector shifted_left(const Vector& a, unsigned count) {
  return lanewise(a, a,
                  [count](std::uint64_t x, std::uint64_t) { return count > 63 ? 0 : x << count; });
}

template <typename Vector>
Vector shifted_right(const Vector& a, unsigned count) {
  return lanewise(a, a,
                  [count](std::uint64_t x, std::uint64_t) { return count > 63 ? 0 : x >> count; });
}

// The upper half of each operand is dropped before multiplying. The largest product, (2^32 - 1)^2,
// still fits in 64 bits, so nothing is lost.
inline std::uint64_t low32_product(std::uint64_t a, std::uint64_t b) {
  return (a & 0xFFFFFFFFU) * (b & 0xFFFFFFFFU);
}

__extension__ using Product104 = unsigned __int128;
inline constexpr std::uint64_t LOW52 = (std::uint64_t{1} << 52) - 1;
// Two 52-bit operands give a product below 2^104, which needs the 128-bit type. One factor is
// widened before the multiplication, since otherwise it would be done in 64 bits and lose the high
// half.
inline Product104 product52(std::uint64_t a, std::uint64_t b) {
  return static_cast<Product104>(a & LOW52) * (b & LOW52);
}

// AVX2.
inline __m256i _mm256_setzero_si256() { return __m256i{}; }
inline __m256i _mm256_set1_epi64x(long long value) {
  const auto v = static_cast<std::uint64_t>(value);
  return __m256i{{v, v, v, v}};
}
inline __m256i _mm256_loadu_si256(const __m256i* at) { return loaded<__m256i>(at); }
inline void _mm256_storeu_si256(__m256i* at, __m256i value) { stored(at, value); }
inline __m256i _mm256_add_epi64(__m256i a, __m256i b) { return added(a, b); }
inline __m256i _mm256_and_si256(__m256i a, __m256i b) { return anded(a, b); }
inline __m256i _mm256_mul_epu32(__m256i a, __m256i b) { return lanewise(a, b, low32_product); }
inline __m256i _mm256_or_si256(__m256i a, __m256i b) { return ored(a, b); }
// A negative count turns into a huge unsigned one and therefore gives zero lanes.
inline __m256i _mm256_srli_epi64(__m256i a, int count) {
  return shifted_right(a, static_cast<unsigned>(count));
}
inline __m256i _mm256_slli_epi64(__m256i a, int count) {
  return shifted_left(a, static_cast<unsigned>(count));
}

// AVX-512 F and IFMA.
inline __m512i _mm512_setzero_si512() { return __m512i{}; }
inline __m512i _mm512_set1_epi64(long long value) {
  __m512i result;
  for (std::uint64_t& lane : result.lane) lane = static_cast<std::uint64_t>(value);
  return result;
}
inline __m512i _mm512_loadu_si512(const void* at) { return loaded<__m512i>(at); }
inline void _mm512_storeu_si512(void* at, __m512i value) { stored(at, value); }
inline __m512i _mm512_add_epi64(__m512i a, __m512i b) { return added(a, b); }
inline __m512i _mm512_and_si512(__m512i a, __m512i b) { return anded(a, b); }
inline __m512i _mm512_or_si512(__m512i a, __m512i b) { return ored(a, b); }
// Lanes outside the mask are zero.
inline __m512i masked(__mmask8 mask, __m512i value) {
  // Bit i of the mask governs lane i: a mask of 0x0F keeps lanes 0 to 3 and clears lanes 4 to 7.
  for (unsigned i = 0; i < 8; ++i) {
    if (((mask >> i) & 1) == 0) value.lane[i] = 0;
  }
  return value;
}
inline __m512i _mm512_maskz_mul_epu32(__mmask8 mask, __m512i a, __m512i b) {
  return masked(mask, lanewise(a, b, low32_product));
}
inline __m512i _mm512_maskz_srli_epi64(__mmask8 mask, __m512i a, unsigned count) {
  return masked(mask, shifted_right(a, count));
}
inline __m512i _mm512_maskz_slli_epi64(__mmask8 mask, __m512i a, unsigned count) {
  return masked(mask, shifted_left(a, count));
}
// Adds bits 0 to 51 of each product to the full 64-bit accumulator lane. The accumulator is not
// cut to 52 bits, so several products can be summed before carries are moved on.
inline __m512i _mm512_madd52lo_epu64(__m512i acc, __m512i a, __m512i b) {
  for (unsigned i = 0; i < 8; ++i) {
    acc.lane[i] += static_cast<std::uint64_t>(product52(a.lane[i], b.lane[i])) & LOW52;
  }
  return acc;
}
// Adds bits 52 to 103 of each product. With both operands 2^51 the product is 2^102, so this form
// adds 2^50 and the low form adds 0.
inline __m512i _mm512_madd52hi_epu64(__m512i acc, __m512i a, __m512i b) {
  for (unsigned i = 0; i < 8; ++i) {
    acc.lane[i] += static_cast<std::uint64_t>(product52(a.lane[i], b.lane[i]) >> 52);
  }
  return acc;
}

}  // namespace vandrel::emulated
