// The coordinates of one point side by side for the AVX-512 IFMA backend (curve_backend.h):
// four field elements in the four 64-bit lanes of 256-bit registers, and the point
// formulas on them, so that a chain of additions and doublings keeps its point in
// registers from step to step and each step costs two four-lane products.
//
// Radix 2^51: an element is l0 + l1*2^51 + l2*2^102 + l3*2^153 + l4*2^204 modulo
// p = 2^255 - 19, five unsigned limbs, each register holding one limb of the four
// elements. The 52-bit multiply-add instructions read only the low 52 bits of each
// factor, so every factor limb must stay below 2^52; the radix leaves one bit of room,
// enough for a carry pass that runs on all limbs at once (no carry chain). Bounds:
// - factors of mul() and sq(): every limb below 2^52.
// - "reduced": every limb below 2^51 + 2^15. Products, squares and carry() return
//   reduced limbs, so any reduced value may be a factor.
// - carry() takes limbs below 2^61 (a sum of a few reduced values and a multiple of p).
// - the linear steps of the formulas add up to three reduced values and subtract at most
//   one (adding 4p first), below 2^55, and pass the result through carry() before it
//   becomes a factor.
// Representations are not unique; conversions back go through the portable forms,
// whose encoding is canonical.
//
// Point forms, lane by lane:
// - extended (X, Y, Z, T): x = X/Z, y = Y/Z, xy = T/Z;
// - cached (Y-X, Y+X, 2Z, 2dT): the right operand of an addition.
// Each formula is the portable one (crypto_ops_group_wide.h) with its products taken four
// at a time. The exponentiations (the decoders' root candidate, inversions) run the
// portable addition chain on the lanes: a lane's square waits on shorter carries than a
// portable one, so even a single element gains.
//
// Only public values may pass through this code: it is built for the variable-time
// products of verification, and makes no constant-time claim. Code that handles secret
// scalars must not call it unless that is reviewed.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KAVREL_HAVE_IFMA4 1
#else
#define KAVREL_HAVE_IFMA4 0
#endif

#if KAVREL_HAVE_IFMA4

#include <immintrin.h>

#include <cstdint>

#include "crypto/crypto_ops.h"

// Every function that uses these instructions carries the target attribute, so that the
// rest of the build keeps its flags; none of it runs unless CPUID reported them.
#define IFMA4_TARGET __attribute__((target("avx2,avx512f,avx512vl,avx512ifma")))
#define IFMA4_INLINE inline __attribute__((always_inline)) IFMA4_TARGET

namespace crypto_ifma4 {

constexpr std::uint64_t MASK51 = (std::uint64_t(1) << 51) - 1;

// Lanes of a register, as bit masks of the masked instructions.
constexpr __mmask8 LANE0 = 1, LANE1 = 2, LANE2 = 4, LANE3 = 8;

// Limb k of four field elements in register l[k], lane j holding element j.
struct fe4 {
  __m256i l[5];
};

// Limb k of 4p, the multiple of p added before a subtraction of up to two reduced values
// keeps every limb non-negative: 4p = (2^53 - 76) + sum_{k>=1} (2^53 - 4) 2^(51k).
constexpr std::uint64_t FOUR_P_LOW = (std::uint64_t(1) << 53) - 76;
constexpr std::uint64_t FOUR_P = (std::uint64_t(1) << 53) - 4;

IFMA4_INLINE __m256i splat(std::uint64_t x)
{
  return _mm256_set1_epi64x(static_cast<long long>(x));
}

// Lane-selective broadcast: x in the lanes of `lanes`, zero elsewhere.
IFMA4_INLINE __m256i splat_in(__mmask8 lanes, std::uint64_t x)
{
  return _mm256_maskz_mov_epi64(lanes, splat(x));
}

IFMA4_INLINE __m256i times19(__m256i x)
{
  // 19x = 16x + 2x + x.
  return _mm256_add_epi64(_mm256_add_epi64(_mm256_slli_epi64(x, 4), _mm256_slli_epi64(x, 1)), x);
}

// One carry pass on every limb at once: each limb keeps its low 51 bits and takes the
// carry of the limb below; the carry out of limb 4 (weight 2^255) comes back to limb 0
// as 19 times its value. Limbs below 2^61 give carries below 2^10 (19 * 2^10 < 2^15),
// so the result is reduced.
IFMA4_INLINE fe4 carry(const fe4 &a)
{
  const __m256i mask = splat(MASK51);
  fe4 r;
  r.l[0] = _mm256_add_epi64(_mm256_and_si256(a.l[0], mask), times19(_mm256_srli_epi64(a.l[4], 51)));
#pragma GCC unroll 4
  for (int k = 1; k < 5; ++k) r.l[k] = _mm256_add_epi64(_mm256_and_si256(a.l[k], mask), _mm256_srli_epi64(a.l[k - 1], 51));
  return r;
}

// Ten product columns to five reduced limbs. Column k weighs 2^(51k); lo[k] holds low
// halves (bits 0-51 of a limb product) and hi[k] high halves (bits 52-103 of a product
// of column k-1, which weigh 2 * 2^(51k)). With factors below 2^52 each column sums at
// most five halves of each kind, below 15 * 2^52. Columns 5-9 weigh 2^255 = 19 modulo p
// more than columns 0-4: folded in as 19 times their value (below 300 * 2^52 < 2^61 in
// all), then one carry pass.
IFMA4_INLINE fe4 reduce_columns(const __m256i lo[10], const __m256i hi[10])
{
  fe4 r;
#pragma GCC unroll 5
  for (int k = 0; k < 5; ++k) {
    const __m256i low = _mm256_add_epi64(lo[k], _mm256_slli_epi64(hi[k], 1));
    const __m256i high = _mm256_add_epi64(lo[k + 5], _mm256_slli_epi64(hi[k + 5], 1));
    r.l[k] = _mm256_add_epi64(low, times19(high));
  }
  return carry(r);
}

// a*b lane by lane.
IFMA4_INLINE void clear_columns(__m256i lo[10], __m256i hi[10])
{
#pragma GCC unroll 10
  for (int k = 0; k < 10; ++k) lo[k] = hi[k] = _mm256_setzero_si256();
}

IFMA4_INLINE fe4 mul(const fe4 &a, const fe4 &b)
{
  __m256i lo[10], hi[10];
  clear_columns(lo, hi);
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i) {
#pragma GCC unroll 5
    for (int j = 0; j < 5; ++j) {
      lo[i + j] = _mm256_madd52lo_epu64(lo[i + j], a.l[i], b.l[j]);
      hi[i + j + 1] = _mm256_madd52hi_epu64(hi[i + j + 1], a.l[i], b.l[j]);
    }
  }
  return reduce_columns(lo, hi);
}

// a^2 lane by lane: the ten cross products once, their columns doubled, then the five
// squares; the columns stay within those of mul.
IFMA4_INLINE fe4 sq(const fe4 &a)
{
  __m256i lo[10], hi[10];
  clear_columns(lo, hi);
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i) {
#pragma GCC unroll 5
    for (int j = i + 1; j < 5; ++j) {
      lo[i + j] = _mm256_madd52lo_epu64(lo[i + j], a.l[i], a.l[j]);
      hi[i + j + 1] = _mm256_madd52hi_epu64(hi[i + j + 1], a.l[i], a.l[j]);
    }
  }
#pragma GCC unroll 10
  for (int k = 0; k < 10; ++k) {
    lo[k] = _mm256_slli_epi64(lo[k], 1);
    hi[k] = _mm256_slli_epi64(hi[k], 1);
  }
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i) {
    lo[2 * i] = _mm256_madd52lo_epu64(lo[2 * i], a.l[i], a.l[i]);
    hi[2 * i + 1] = _mm256_madd52hi_epu64(hi[2 * i + 1], a.l[i], a.l[i]);
  }
  return reduce_columns(lo, hi);
}

// Lane permutation of every limb: lane j of the result is lane `order` bits 2j..2j+1.
template <int order>
IFMA4_INLINE fe4 permute(const fe4 &a)
{
  fe4 r;
#pragma GCC unroll 5
  for (int k = 0; k < 5; ++k) r.l[k] = _mm256_permute4x64_epi64(a.l[k], order);
  return r;
}

// The immediate of permute: lane j of the result takes lane sj.
constexpr int lanes(int s0, int s1, int s2, int s3)
{
  return s0 | (s1 << 2) | (s2 << 4) | (s3 << 6);
}

// a + b in the lanes of `lanes`, a elsewhere.
IFMA4_INLINE fe4 add_in(__mmask8 lanes, const fe4 &a, const fe4 &b)
{
  fe4 r;
#pragma GCC unroll 5
  for (int k = 0; k < 5; ++k) r.l[k] = _mm256_mask_add_epi64(a.l[k], lanes, a.l[k], b.l[k]);
  return r;
}

// a + 4p - b in the lanes of `lanes`, a elsewhere; b's limbs at most those of 4p.
IFMA4_INLINE fe4 sub_in(__mmask8 lanes, const fe4 &a, const fe4 &b)
{
  fe4 r;
#pragma GCC unroll 5
  for (int k = 0; k < 5; ++k) {
    const __m256i biased = _mm256_add_epi64(a.l[k], splat_in(lanes, k == 0 ? FOUR_P_LOW : FOUR_P));
    r.l[k] = _mm256_mask_sub_epi64(biased, lanes, biased, b.l[k]);
  }
  return r;
}

// ---------------------------------------------------------------------------------------
// Points.

// Extended (X, Y, Z, T) from the completed point (cX, cY, cZ, cT) that every formula
// reaches (x = cX/cZ, y = cY/cT): (cX*cT, cY*cZ, cZ*cT, cX*cY), one four-lane product.
IFMA4_INLINE fe4 completed_to_extended(const fe4 &c)
{
  const fe4 reduced = carry(c);
  return mul(permute<lanes(0, 1, 2, 0)>(reduced), permute<lanes(3, 2, 3, 1)>(reduced));
}

// 2P for an extended P: (X^2, Y^2, Z^2, XY) in one product, then the completed point
// (2XY, Y^2 + X^2, Y^2 - X^2, 2Z^2 - Y^2 + X^2), as the portable doubling's.
IFMA4_INLINE fe4 dbl(const fe4 &p)
{
  const fe4 squares = mul(permute<lanes(0, 1, 2, 0)>(p), permute<lanes(0, 1, 2, 1)>(p));
  // u = (XY, Y^2, Y^2, Z^2) with lanes 0 and 3 doubled; v = (-, X^2, X^2, X^2) added
  // in lanes 1 and 3, subtracted in lane 2.
  fe4 u = permute<lanes(3, 1, 1, 2)>(squares);
  u = add_in(LANE0 | LANE3, u, u);
  const fe4 v = permute<lanes(0, 0, 0, 0)>(squares);
  fe4 c = add_in(LANE1 | LANE3, u, v);
  c = sub_in(LANE2, c, v);
  // Lane 3 still lacks -Y^2.
  c = sub_in(LANE3, c, permute<lanes(1, 1, 1, 1)>(squares));
  return completed_to_extended(c);
}

// (Y-X, Y+X, Z, T) from an extended (X, Y, Z, T), reduced.
IFMA4_INLINE fe4 difference_and_sum(const fe4 &p)
{
  const fe4 y = permute<lanes(1, 1, 2, 3)>(p), x = permute<lanes(0, 0, 2, 3)>(p);
  return carry(sub_in(LANE0, add_in(LANE1, y, x), x));
}

// The cached form of an extended point; factors holds (1, 1, 2, 2d).
IFMA4_INLINE fe4 to_cached(const fe4 &p, const fe4 &factors)
{
  return mul(difference_and_sum(p), factors);
}

// P + Q for an extended P and a cached Q: (Y1-X1, Y1+X1, Z1, T1) times Q lane by lane
// gives (b, a, zz2, c) = ((Y1-X1)(Y2-X2), (Y1+X1)(Y2+X2), 2Z1Z2, 2dT1T2), and the
// completed point is (a - b, a + b, zz2 + c, zz2 - c).
IFMA4_INLINE fe4 add(const fe4 &p, const fe4 &q)
{
  const fe4 products = mul(difference_and_sum(p), q);
  const fe4 u = permute<lanes(1, 1, 2, 2)>(products), v = permute<lanes(0, 0, 3, 3)>(products);
  return completed_to_extended(sub_in(LANE0 | LANE3, add_in(LANE1 | LANE2, u, v), v));
}

// -Q for a cached Q: (Y+X, Y-X, 2Z, -2dT).
IFMA4_INLINE fe4 negate_cached(const fe4 &q)
{
  const fe4 swapped = permute<lanes(1, 0, 2, 3)>(q);
  fe4 zero;
#pragma GCC unroll 5
  for (int k = 0; k < 5; ++k) zero.l[k] = _mm256_setzero_si256();
  fe4 r = sub_in(LANE3, add_in(LANE0 | LANE1 | LANE2, zero, swapped), swapped);
  return carry(r);
}

IFMA4_INLINE fe4 identity()
{
  fe4 r;
  r.l[0] = _mm256_set_epi64x(0, 1, 1, 0);  // (X, Y, Z, T) = (0, 1, 1, 0)
#pragma GCC unroll 5
  for (int k = 1; k < 5; ++k) r.l[k] = _mm256_setzero_si256();
  return r;
}

// ---------------------------------------------------------------------------------------
// Conversions from and to the portable forms (crypto_ops_ifma4.cpp); every lane value
// they return is reduced.

// An extended point (X, Y, Z, T).
IFMA4_TARGET fe4 from_p3(const ge_p3 &p);
// A cached point (Y+X, Y-X, Z, 2dT) in the lane order (Y-X, Y+X, 2Z, 2dT).
IFMA4_TARGET fe4 from_cached(const ge_cached &q);
// (1, 1, 2, 2d): the factors that turn (Y-X, Y+X, Z, T) into the cached form.
IFMA4_TARGET fe4 cached_factors();
// fe_divpowm1(r, u, v) with the exponentiation on the lanes (lane 0 only): the same value.
IFMA4_TARGET void divpowm1(fe r, const fe u, const fe v);
// z^(p - 2) lane by lane: 1/z, and 0 for 0.
IFMA4_TARGET fe4 invert(const fe4 &z);
// The encodings of two extended points, as ge_p3_tobytes gives them, with their two
// inversions in one chain.
IFMA4_TARGET void encode_pair(unsigned char *s1, unsigned char *s2, const fe4 &p1, const fe4 &p2);
// Lanes X, Y, Z (and T) of an extended point back to ten limbs.
IFMA4_TARGET void to_p2(ge_p2 *r, const fe4 &p);
IFMA4_TARGET void to_p3(ge_p3 *r, const fe4 &p);

}  // namespace crypto_ifma4

#endif  // KAVREL_HAVE_IFMA4
