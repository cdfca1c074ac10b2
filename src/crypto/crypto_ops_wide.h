// The wide form behind the field products, shared by the field and point code: limb k
// of the 2^51-radix form is h[2k] + h[2k+1]*2^26 of a ten-limb element. Converting is
// exact and carry-free, so a point formula may pack its inputs once, run all its
// products and sums in the wide form and unpack its outputs once.
#pragma once

#include <cstdint>

#include "crypto/crypto_ops.h"

// The field operations are the inner loop of every multiplication: keep them flat.
#define WIDE_INLINE inline __attribute__((always_inline))

namespace crypto_wide {

typedef __int128 wide;

// Products run on five wide limbs: limb k of the 2^51-radix form is h[2k] + h[2k+1]*2^26,
// exact and without carries because a 26-bit and a 25-bit limb fill 51 bits. The 25
// partial products (15 for a square) are taken in signed 128-bit arithmetic, those whose
// weight reaches 2^255 with one factor multiplied by 19. Floor carries bring the wide
// limbs to [0, 2^51); converting back (unpack) rounds them to the ten-limb ranges the
// point formulas rely on, for one quarter of the multiplications of the plain ten-limb
// form.
// The exponentiation chains stay in the wide form from start to end.
//
// Bounds: ten-limb inputs that are sums of up to three results (or stored constants), and
// wide sums of up to three products, give wide limbs below 2^53, so every 128-bit sum
// stays below 2^114.

struct fe51 {
  int64_t v[5];
};

WIDE_INLINE fe51 pack(const fe f)
{
  fe51 r;
#pragma GCC unroll 5
  for (int k = 0; k < 5; ++k) r.v[k] = int64_t(f[2 * k]) + int64_t(f[2 * k + 1]) * (int64_t(1) << 26);
  return r;
}

// Back to ten limbs: first rounded carries bring every wide limb to about [-2^50, 2^50]
// (the wide form itself lets them grow past 2^51), then each splits into a 26-bit limb
// rounded to [-2^25, 2^25) and a 25-bit limb of about [-2^24, 2^24].
WIDE_INLINE void unpack(fe out, const fe51 &a)
{
  int64_t v[5] = {a.v[0], a.v[1], a.v[2], a.v[3], a.v[4]};
  const int64_t half = int64_t(1) << 50;
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const int64_t c = (v[k] + half) >> 51;
    v[k] -= c * (int64_t(1) << 51);
    v[k + 1] += c;
  }
  const int64_t c4 = (v[4] + half) >> 51;
  v[4] -= c4 * (int64_t(1) << 51);
  v[0] += 19 * c4;
#pragma GCC unroll 5
  for (int k = 0; k < 5; ++k) {
    const int64_t hi = (v[k] + (int64_t(1) << 25)) >> 26;
    out[2 * k] = int32_t(v[k] - hi * (int64_t(1) << 26));
    out[2 * k + 1] = int32_t(hi);
  }
}

// Floor carry of a 128-bit accumulator below 2^114 in magnitude: returns the carry and
// leaves the remainder in [0, 2^51) in *low.
WIDE_INLINE int64_t carry51(int64_t *low, wide h)
{
  *low = int64_t(uint64_t(h) & ((uint64_t(1) << 51) - 1));
  return int64_t(h >> 51);
}

// Limbs 0, 2, 3, 4 end in [0, 2^51); limb 1 within a few units of that range (the last
// carry is at most about 2^16 either way).
WIDE_INLINE fe51 carry_wide(wide h0, wide h1, wide h2, wide h3, wide h4)
{
  fe51 r;
  h1 += carry51(&r.v[0], h0);
  h2 += carry51(&r.v[1], h1);
  h3 += carry51(&r.v[2], h2);
  h4 += carry51(&r.v[3], h3);
  const int64_t c4 = carry51(&r.v[4], h4);
  r.v[1] += carry51(&r.v[0], wide(r.v[0]) + wide(c4) * 19);
  return r;
}

WIDE_INLINE fe51 mul51(const fe51 &f, const fe51 &g)
{
  const int64_t *F = f.v, *G = g.v;
  const int64_t g1 = 19 * G[1], g2 = 19 * G[2], g3 = 19 * G[3], g4 = 19 * G[4];
  const wide h0 = wide(F[0]) * G[0] + wide(F[1]) * g4 + wide(F[2]) * g3 + wide(F[3]) * g2 + wide(F[4]) * g1;
  const wide h1 = wide(F[0]) * G[1] + wide(F[1]) * G[0] + wide(F[2]) * g4 + wide(F[3]) * g3 + wide(F[4]) * g2;
  const wide h2 = wide(F[0]) * G[2] + wide(F[1]) * G[1] + wide(F[2]) * G[0] + wide(F[3]) * g4 + wide(F[4]) * g3;
  const wide h3 = wide(F[0]) * G[3] + wide(F[1]) * G[2] + wide(F[2]) * G[1] + wide(F[3]) * G[0] + wide(F[4]) * g4;
  const wide h4 = wide(F[0]) * G[4] + wide(F[1]) * G[3] + wide(F[2]) * G[2] + wide(F[3]) * G[1] + wide(F[4]) * G[0];
  return carry_wide(h0, h1, h2, h3, h4);
}

// f^2, doubled when twice is set (a public, compile-time choice).
WIDE_INLINE fe51 sq51(const fe51 &f, bool twice)
{
  const int64_t *F = f.v;
  const int64_t d0 = 2 * F[0], d1 = 2 * F[1], d2 = 2 * F[2], d3 = 2 * F[3];
  const int64_t f3_19 = 19 * F[3], f4_19 = 19 * F[4];
  wide h0 = wide(F[0]) * F[0] + wide(d1) * f4_19 + wide(d2) * f3_19;
  wide h1 = wide(d0) * F[1] + wide(d2) * f4_19 + wide(F[3]) * f3_19;
  wide h2 = wide(d0) * F[2] + wide(F[1]) * F[1] + wide(d3) * f4_19;
  wide h3 = wide(d0) * F[3] + wide(d1) * F[2] + wide(F[4]) * f4_19;
  wide h4 = wide(d0) * F[4] + wide(d1) * F[3] + wide(F[2]) * F[2];
  if (twice) {
    h0 *= 2;
    h1 *= 2;
    h2 *= 2;
    h3 *= 2;
    h4 *= 2;
  }
  return carry_wide(h0, h1, h2, h3, h4);
}

WIDE_INLINE fe51 add51(const fe51 &a, const fe51 &b)
{
  fe51 r;
#pragma GCC unroll 5
  for (int k = 0; k < 5; ++k) r.v[k] = a.v[k] + b.v[k];
  return r;
}

WIDE_INLINE fe51 sub51(const fe51 &a, const fe51 &b)
{
  fe51 r;
#pragma GCC unroll 5
  for (int k = 0; k < 5; ++k) r.v[k] = a.v[k] - b.v[k];
  return r;
}

}  // namespace crypto_wide
