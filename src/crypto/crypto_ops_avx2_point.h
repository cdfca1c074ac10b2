// The point forms and formulas of the AVX2 backend (crypto_ops_avx2.h) on the four-lane
// field of crypto_ops_avx2_field.h, shared by the multi-products and the running sums.
// Each formula is the portable one (crypto_ops_group_wide.h), its four products or
// squares taken as one, so every coordinate it returns is the portable one modulo p.
// Internal to the AVX2 files; the same availability as crypto_ops_avx2_field.h.
#pragma once

#include "crypto/crypto_ops.h"
#include "crypto/crypto_ops_avx2.h"
#include "crypto/crypto_ops_avx2_field.h"
#include "crypto/crypto_ops_internal.h"
#include "crypto/crypto_ops_wide.h"

namespace crypto_avx2 {

// Points live in one fe10x4 each, in one of two lane layouts:
// - extended: (X, Y, Z, T), with x = X/Z, y = Y/Z, xy = T/Z, every lane reduced;
// - addend: (Y-X, Y+X, 2Z, 2dT) of a point q, lanes within 2.1 units: the second
//   factor of the addition's first product. Its negation is (Y+X, Y-X, 2Z, -2dT).

constexpr unsigned LANE_X = 1, LANE_Y = 2, LANE_Z = 4, LANE_T = 8;

// Four portable elements side by side. Portable limbs are signed and, as the portable
// code leaves them (sums of up to three products), well within four units: 4p added
// limb by limb makes them positive, and a carry reduces them.
AVX2_INLINE fe10x4 from_portable(const fe x, const fe y, const fe z, const fe t)
{
  fe10x4 r;
#pragma GCC unroll 10
  for (int k = 0; k < LIMBS; ++k)
    r.l[k] = _mm256_add_epi64(_mm256_set_epi64x(t[k], z[k], y[k], x[k]), splat(4 * p_limb(k)));
  return carry(r);
}

// Lane `lane` of f as a portable element: the limb pairs joined into the wide form
// (exact: a 26-bit and a 25-bit limb fill 51 bits), whose unpacking rounds them to the
// portable ranges.
inline void to_portable(fe out, const fe10x4_limbs& f, int lane)
{
  crypto_wide::fe51 w;
  for (int k = 0; k < 5; ++k)
    w.v[k] = static_cast<std::int64_t>(f.limb[2 * k][lane] + (f.limb[2 * k + 1][lane] << 26));
  crypto_wide::unpack(out, w);
}

AVX2_INLINE void store(fe10x4_limbs* r, const fe10x4& f)
{
#pragma GCC unroll 10
  for (int k = 0; k < LIMBS; ++k) _mm256_store_si256(reinterpret_cast<__m256i*>(r->limb[k]), f.l[k]);
}

AVX2_INLINE fe10x4 load(const fe10x4_limbs& f)
{
  fe10x4 r;
#pragma GCC unroll 10
  for (int k = 0; k < LIMBS; ++k) r.l[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(f.limb[k]));
  return r;
}

AVX2_INLINE fe10x4 identity()
{
  fe10x4 r;
  r.l[0] = _mm256_set_epi64x(0, 1, 1, 0);
#pragma GCC unroll 10
  for (int k = 1; k < LIMBS; ++k) r.l[k] = _mm256_setzero_si256();
  return r;
}

// The completed point (X', Y', Z', T') (x = X'/Z', y = Y'/T'), lanes within three units,
// multiplied out to extended coordinates (X'T', Y'Z', Z'T', X'Y').
AVX2_INLINE fe10x4 extend(const fe10x4& c)
{
  return mul(permute<0, 1, 2, 0>(c), permute<3, 2, 3, 1>(c));
}

// Twice the extended point p, from the squares XX, YY, 2ZZ and (X+Y)^2 combined into the
// completed point ((X+Y)^2 - YY - XX, YY + XX, YY - XX, 2ZZ - (YY - XX)). T is not read.
AVX2_INLINE fe10x4 dbl(const fe10x4& p)
{
  const fe10x4 sum = add(permute<0, 1, 2, 0>(p), keep_lanes<LANE_T>(permute<1, 1, 1, 1>(p)));  // (X, Y, Z, X+Y)
  const fe10x4 s = sq<LANE_Z>(sum);  // (XX, YY, 2ZZ, (X+Y)^2)
  // (YY+XX, YY+XX, YY-XX, YY-XX), within (2, 2, 3, 3) units.
  const fe10x4 e = add(permute<1, 1, 1, 1>(s), negate_lanes<LANE_Z | LANE_T, 2>(permute<0, 0, 0, 0>(s)));
  // Within (5, 2, 3, 5) units: carried before the product.
  const fe10x4 c = add(keep_lanes<LANE_X | LANE_T>(permute<3, 0, 0, 2>(s)), negate_lanes<LANE_X | LANE_T, 4>(e));
  return extend(carry(c));
}

// The first factor of an addition: (Y-X, Y+X, Z, T) of the extended p, within
// (3, 2, 1, 1) units.
AVX2_INLINE fe10x4 addition_factor(const fe10x4& p)
{
  const fe10x4 x = keep_lanes<LANE_X | LANE_Y>(permute<0, 0, 0, 0>(p));  // (X, X, 0, 0)
  return add(permute<1, 1, 2, 3>(p), negate_lanes<LANE_X, 2>(x));
}

// p + q for the extended p and the addend q: the products B = (Y-X)(Yq-Xq),
// A = (Y+X)(Yq+Xq), 2ZZq and C = T 2dTq in one, combined into the completed point
// (A - B, A + B, 2ZZq + C, 2ZZq - C), within three units.
AVX2_INLINE fe10x4 add_point(const fe10x4& p, const fe10x4& q)
{
  const fe10x4 products = mul(addition_factor(p), q);  // (B, A, 2ZZq, C)
  return extend(add(permute<1, 1, 2, 2>(products), negate_lanes<LANE_X | LANE_T, 2>(permute<0, 0, 3, 3>(products))));
}

// The addend of the extended p: (Y-X, Y+X, Z, T) times the constant (1, 1, 2, 2d), made
// once and kept as limbs.
AVX2_INLINE fe10x4 to_addend(const fe10x4& p)
{
  static const struct factor {
    fe10x4_limbs limbs;
    AVX2_TARGET factor()
    {
      fe one, two;
      fe_1(one);
      fe_add(two, one, one);
      store(&limbs, from_portable(one, one, two, fe_d2));
    }
  } factor;
  return mul(addition_factor(p), load(factor.limbs));
}

// The addend of a cached point (Y+X, Y-X, Z, 2dT), any Z: Z doubled, within two units.
AVX2_INLINE fe10x4 addend_from_cached(const ge_cached& q)
{
  const fe10x4 lanes = from_portable(q.YminusX, q.YplusX, q.Z, q.T2d);
  return add(lanes, keep_lanes<LANE_Z>(lanes));
}

// -q for an addend q: Y-X and Y+X swap and 2dT changes sign (2p - 2dT, within 2.1 units).
AVX2_INLINE fe10x4 negate_addend(const fe10x4& q)
{
  return negate_lanes<LANE_T, 2>(permute<1, 0, 2, 3>(q));
}

}  // namespace crypto_avx2
