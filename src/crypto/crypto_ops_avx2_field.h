// Four field elements side by side in AVX2 registers, for the AVX2 curve backend
// (curve_backend.h): lane i of every register belongs to element i, and a point keeps
// its four extended coordinates (X, Y, Z, T) in the four lanes of one such value, so a
// point formula runs its four products as one and stays in registers between steps.
//
// Radix 2^25.5, as the portable ten-limb form: limb k weighs 2^ceil(25.5 k), even limbs
// carry 26 bits and odd ones 25. Each limb sits unsigned in a 64-bit lane, because the
// 32x32-bit multiply (vpmuludq) reads the low 32 bits of each lane and has no signed
// form for this use. A "unit" below is the width of a limb: 2^26 for even limbs, 2^25
// for odd ones; every bound is stated in units.
// - "reduced": what mul, sq and carry return: every limb at most 2^18 above one unit
//   (the last carries of a chain).
// - mul(f, g) with f within F units and g within G: G at most 3.36 (19 g must fit 32
//   bits) and F G at most 32. The worst product column, number 0, is below
//   124.5 F G 2^52 (19 times the wrapped products), so every column stays below 2^64
//   with room for the carries of reduce.
// - sq(f): f within 3.36 units, in the lanes it doubles too (twice the worst column,
//   below 249 x 3.36^2 x 2^52, is still below 2^64 - 2^40).
// - negate_lanes: 2p - f or 4p - f limb by limb; 2p covers any reduced f (its odd
//   limbs, 2^26 - 2, exceed 2^25 + 2^18), 4p any f within three units.
// The differential tests walk these edges against the portable code.
//
// No operation here branches on or indexes by the values it computes with (the lane
// choices are template arguments), so the constant-time product of key derivation
// (crypto_avx2::scalarmult) can run on it; a new operation must keep it so.
#pragma once

#include <immintrin.h>

#include <cstdint>

#define AVX2_TARGET __attribute__((target("avx2")))
#define AVX2_INLINE inline __attribute__((always_inline)) AVX2_TARGET

namespace crypto_avx2 {

constexpr int LIMBS = 10;

constexpr int limb_bits(int k)
{
  return k % 2 ? 25 : 26;
}

constexpr std::uint64_t limb_mask(int k)
{
  return (std::uint64_t(1) << limb_bits(k)) - 1;
}

// Limb k of p = 2^255 - 19, and of its multiples used as subtraction biases.
constexpr std::uint64_t p_limb(int k)
{
  return k == 0 ? limb_mask(0) - 18 : limb_mask(k);
}

// Four elements, one a lane.
struct fe10x4 {
  __m256i l[LIMBS];
};

// An empty instruction that takes x in a register and hands it back: the compiler
// cannot move arithmetic across it. Without it the sums of products are regrouped into
// trees whose partial products no longer fit the sixteen registers and go to the stack.
AVX2_INLINE void in_register(__m256i& x)
{
  asm("" : "+x"(x));
}

AVX2_INLINE __m256i splat(std::uint64_t x)
{
  return _mm256_set1_epi64x(static_cast<long long>(x));
}

// The 32-bit blend mask that takes the 64-bit lanes in `lanes` (bit i: lane i).
constexpr int blend_mask(unsigned lanes)
{
  return (lanes & 1 ? 0x03 : 0) | (lanes & 2 ? 0x0c : 0) | (lanes & 4 ? 0x30 : 0) | (lanes & 8 ? 0xc0 : 0);
}

AVX2_INLINE fe10x4 add(const fe10x4& f, const fe10x4& g)
{
  fe10x4 r;
#pragma GCC unroll 10
  for (int k = 0; k < LIMBS; ++k) r.l[k] = _mm256_add_epi64(f.l[k], g.l[k]);
  return r;
}

// multiple * p - f in every lane (multiple 2 or 4, see the bounds above).
template <int multiple>
AVX2_INLINE fe10x4 sub_from_multiple_of_p(const fe10x4& f)
{
  fe10x4 r;
#pragma GCC unroll 10
  for (int k = 0; k < LIMBS; ++k) r.l[k] = _mm256_sub_epi64(splat(multiple * p_limb(k)), f.l[k]);
  return r;
}

// The lanes of `lanes` negated as multiple * p - f, the others unchanged.
template <unsigned lanes, int multiple>
AVX2_INLINE fe10x4 negate_lanes(const fe10x4& f)
{
  const fe10x4 negated = sub_from_multiple_of_p<multiple>(f);
  fe10x4 r;
#pragma GCC unroll 10
  for (int k = 0; k < LIMBS; ++k) r.l[k] = _mm256_blend_epi32(f.l[k], negated.l[k], blend_mask(lanes));
  return r;
}

// Lane i of the result is lane `from_i` of f.
template <int from0, int from1, int from2, int from3>
AVX2_INLINE fe10x4 permute(const fe10x4& f)
{
  constexpr int order = from0 | from1 << 2 | from2 << 4 | from3 << 6;
  fe10x4 r;
#pragma GCC unroll 10
  for (int k = 0; k < LIMBS; ++k) r.l[k] = _mm256_permute4x64_epi64(f.l[k], order);
  return r;
}

// The lanes of `lanes` kept, the others zero.
template <unsigned lanes>
AVX2_INLINE fe10x4 keep_lanes(const fe10x4& f)
{
  fe10x4 r;
#pragma GCC unroll 10
  for (int k = 0; k < LIMBS; ++k) r.l[k] = _mm256_blend_epi32(_mm256_setzero_si256(), f.l[k], blend_mask(lanes));
  return r;
}

// 19 c for a carry that may exceed 32 bits (the multiply reads only 32).
AVX2_INLINE __m256i times19(__m256i c)
{
  return _mm256_add_epi64(_mm256_add_epi64(c, _mm256_slli_epi64(c, 1)), _mm256_slli_epi64(c, 4));
}

// Moves what limb k holds above its width into limb k + 1 (limb 9's into limb 0, as
// 19 times its value: 2^255 = 19 modulo p).
AVX2_INLINE void carry_limb(__m256i z[LIMBS], int k)
{
  const __m256i c = _mm256_srli_epi64(z[k], limb_bits(k));
  z[k] = _mm256_and_si256(z[k], splat(limb_mask(k)));
  if (k == LIMBS - 1)
    z[0] = _mm256_add_epi64(z[0], times19(c));
  else
    z[k + 1] = _mm256_add_epi64(z[k + 1], c);
}

// Product columns (each below 2^64 - 2^40) to a reduced element: two carry chains side by side,
// 0..5 and 4..9, then 9 into 0 and 0 into 1. Limb 5 ends at most 2^13 above its unit
// (the second carry out of limb 4), limb 1 at most 2^18 (19 times the carry out of limb
// 9, below 2^39, carried once more).
AVX2_INLINE fe10x4 reduce(__m256i z[LIMBS])
{
#pragma GCC unroll 10
  for (int step = 0; step < 5; ++step) {
    carry_limb(z, step);
    carry_limb(z, step + 4);
  }
  carry_limb(z, 9);
  carry_limb(z, 0);
  fe10x4 r;
#pragma GCC unroll 10
  for (int k = 0; k < LIMBS; ++k) r.l[k] = z[k];
  return r;
}

// Limbs of up to 2^13 units reduced by one carry out of every limb at once: no chain, so
// it costs little latency. Limb k ends above its unit by at most the carry out of limb
// k - 1 (for limb 0, 19 times that of limb 9), below 2^18.
AVX2_INLINE fe10x4 carry(const fe10x4& f)
{
  __m256i c[LIMBS];
  fe10x4 r;
#pragma GCC unroll 10
  for (int k = 0; k < LIMBS; ++k) {
    c[k] = _mm256_srli_epi64(f.l[k], limb_bits(k));
    r.l[k] = _mm256_and_si256(f.l[k], splat(limb_mask(k)));
  }
  r.l[0] = _mm256_add_epi64(r.l[0], _mm256_mul_epu32(c[LIMBS - 1], splat(19)));
#pragma GCC unroll 10
  for (int k = 1; k < LIMBS; ++k) r.l[k] = _mm256_add_epi64(r.l[k], c[k - 1]);
  return r;
}

// f * g, lane by lane: column k sums f_i g_j over i + j = k and, times 19, over
// i + j = k + 10; a product of two odd limbs counts twice (its weights add up to one bit
// more than the column's). Row by row: the ten columns stay in registers while each f_i
// meets every g_j, which the multiply reads from memory.
AVX2_INLINE fe10x4 mul(const fe10x4& f, const fe10x4& g)
{
  __m256i g19[LIMBS], z[LIMBS];
#pragma GCC unroll 10
  for (int k = 0; k < LIMBS; ++k) g19[k] = _mm256_mul_epu32(g.l[k], splat(19));
#pragma GCC unroll 10
  for (int i = 0; i < LIMBS; ++i) {
    const __m256i fi = f.l[i], fi2 = _mm256_add_epi64(fi, fi);
#pragma GCC unroll 10
    for (int j = 0; j < LIMBS; ++j) {
      const int k = (i + j) % LIMBS;
      const __m256i product = _mm256_mul_epu32(i % 2 && j % 2 ? fi2 : fi, i + j >= LIMBS ? g19[j] : g.l[j]);
      z[k] = i == 0 ? product : _mm256_add_epi64(z[k], product);
    }
#pragma GCC unroll 10
    for (int k = 0; k < LIMBS; ++k) in_register(z[k]);
  }
  return reduce(z);
}

// f^2, lane by lane, with the lanes whose bit is set in `doubled` multiplied by 2 (the
// doubling formula's 2Z^2). Each pair of limbs is multiplied once: the cross products
// count twice, and twice more when both limbs are odd. Row by row, as mul.
template <unsigned doubled>
AVX2_INLINE fe10x4 sq(const fe10x4& f)
{
  __m256i f19[LIMBS], z[LIMBS];
#pragma GCC unroll 10
  for (int k = 0; k < LIMBS; ++k) {
    f19[k] = _mm256_mul_epu32(f.l[k], splat(19));
    z[k] = _mm256_setzero_si256();
  }
#pragma GCC unroll 10
  for (int i = 0; i < LIMBS; ++i) {
    const __m256i fi = f.l[i], fi2 = _mm256_add_epi64(fi, fi), fi4 = _mm256_add_epi64(fi2, fi2);
#pragma GCC unroll 10
    for (int j = i; j < LIMBS; ++j) {
      const int times = (i < j ? 2 : 1) * (i % 2 && j % 2 ? 2 : 1);
      const __m256i left = times == 1 ? fi : times == 2 ? fi2 : fi4;
      const int k = (i + j) % LIMBS;
      z[k] = _mm256_add_epi64(z[k], _mm256_mul_epu32(left, i + j >= LIMBS ? f19[j] : f.l[j]));
    }
#pragma GCC unroll 10
    for (int k = 0; k < LIMBS; ++k) in_register(z[k]);
  }
  if (doubled != 0) {
    const __m256i shift = _mm256_set_epi64x(doubled & 8 ? 1 : 0, doubled & 4 ? 1 : 0, doubled & 2 ? 1 : 0,
                                            doubled & 1 ? 1 : 0);
#pragma GCC unroll 10
    for (int k = 0; k < LIMBS; ++k) z[k] = _mm256_sllv_epi64(z[k], shift);
  }
  return reduce(z);
}

}  // namespace crypto_avx2
