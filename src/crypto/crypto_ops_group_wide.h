// The point forms and formulas in the wide field form (crypto_ops_wide.h). Every point
// formula exists once, here; the public ge_* operations convert their ten-limb
// arguments in and out around it, and the multiplication loops stay in the wide form
// from start to end, converting only the table entries they read.
//
// Limb bounds: products leave wide limbs in [0, 2^51) (limb 1 a few units more); the
// formulas add or subtract at most three such values before the next product, so every
// factor stays below 2^53 (2^57.3 after the factor 19) and every 128-bit accumulator
// below 2^113.
#pragma once

#include "crypto/crypto_ops.h"
#include "crypto/crypto_ops_internal.h"
#include "crypto/crypto_ops_wide.h"

namespace crypto_wide {

struct p2w {
  fe51 X, Y, Z;
};
struct p3w {
  fe51 X, Y, Z, T;
};
struct p1p1w {
  fe51 X, Y, Z, T;
};
struct cachedw {
  fe51 YplusX, YminusX, Z, T2d;
};
struct precompw {
  fe51 yplusx, yminusx, xy2d;
};

WIDE_INLINE fe51 zero51()
{
  return fe51{{0, 0, 0, 0, 0}};
}

WIDE_INLINE fe51 one51()
{
  return fe51{{1, 0, 0, 0, 0}};
}

WIDE_INLINE fe51 neg51(const fe51 &a)
{
  return sub51(zero51(), a);
}

// Conversions from and to the public forms.
WIDE_INLINE p2w in(const ge_p2 &p)
{
  return {pack(p.X), pack(p.Y), pack(p.Z)};
}
WIDE_INLINE p3w in(const ge_p3 &p)
{
  return {pack(p.X), pack(p.Y), pack(p.Z), pack(p.T)};
}
WIDE_INLINE p1p1w in(const ge_p1p1 &p)
{
  return {pack(p.X), pack(p.Y), pack(p.Z), pack(p.T)};
}
WIDE_INLINE cachedw in(const ge_cached &p)
{
  return {pack(p.YplusX), pack(p.YminusX), pack(p.Z), pack(p.T2d)};
}
WIDE_INLINE precompw in(const ge_precomp &p)
{
  return {pack(p.yplusx), pack(p.yminusx), pack(p.xy2d)};
}
WIDE_INLINE void out(ge_p2 *r, const p2w &p)
{
  unpack(r->X, p.X);
  unpack(r->Y, p.Y);
  unpack(r->Z, p.Z);
}
WIDE_INLINE void out(ge_p3 *r, const p3w &p)
{
  unpack(r->X, p.X);
  unpack(r->Y, p.Y);
  unpack(r->Z, p.Z);
  unpack(r->T, p.T);
}
WIDE_INLINE void out(ge_p1p1 *r, const p1p1w &p)
{
  unpack(r->X, p.X);
  unpack(r->Y, p.Y);
  unpack(r->Z, p.Z);
  unpack(r->T, p.T);
}
WIDE_INLINE void out(ge_cached *r, const cachedw &p)
{
  unpack(r->YplusX, p.YplusX);
  unpack(r->YminusX, p.YminusX);
  unpack(r->Z, p.Z);
  unpack(r->T2d, p.T2d);
}

WIDE_INLINE p2w p2_identity()
{
  return {zero51(), one51(), one51()};
}
WIDE_INLINE p3w p3_identity()
{
  return {zero51(), one51(), one51(), zero51()};
}
WIDE_INLINE cachedw cached_identity()
{
  return {one51(), one51(), one51(), zero51()};
}

WIDE_INLINE p2w to_p2(const p3w &p)
{
  return {p.X, p.Y, p.Z};
}

WIDE_INLINE p2w to_p2(const p1p1w &p)
{
  return {mul51(p.X, p.T), mul51(p.Y, p.Z), mul51(p.Z, p.T)};
}

WIDE_INLINE p3w to_p3(const p1p1w &p)
{
  return {mul51(p.X, p.T), mul51(p.Y, p.Z), mul51(p.Z, p.T), mul51(p.X, p.Y)};
}

WIDE_INLINE cachedw to_cached(const p3w &p)
{
  return {add51(p.Y, p.X), sub51(p.Y, p.X), p.Z, mul51(p.T, pack(fe_d2))};
}

// 2p: X^2, Y^2, 2Z^2 and (X+Y)^2 combined into the completed form.
WIDE_INLINE p1p1w dbl(const p2w &p)
{
  const fe51 xx = sq51(p.X, false), yy = sq51(p.Y, false), zz2 = sq51(p.Z, true);
  const fe51 t0 = sq51(add51(p.X, p.Y), false);
  p1p1w r;
  r.Y = add51(yy, xx);
  r.Z = sub51(yy, xx);
  r.X = sub51(t0, r.Y);
  r.T = sub51(zz2, r.Z);
  return r;
}

// p + q or p - q for q given by its "plus" and "minus" coordinates, c = T1 * (2d T2)
// and t0 = 2 Z1 Z2 (2 Z1 for an affine q); subtraction swaps the two Niels coordinates.
WIDE_INLINE p1p1w add_niels(const p3w &p, const fe51 &plus, const fe51 &minus, const fe51 &c, const fe51 &t0,
                            bool subtract)
{
  const fe51 a = mul51(add51(p.Y, p.X), subtract ? minus : plus);
  const fe51 b = mul51(sub51(p.Y, p.X), subtract ? plus : minus);
  p1p1w r;
  r.X = sub51(a, b);
  r.Y = add51(a, b);
  r.Z = subtract ? sub51(t0, c) : add51(t0, c);
  r.T = subtract ? add51(t0, c) : sub51(t0, c);
  return r;
}

WIDE_INLINE p1p1w add(const p3w &p, const cachedw &q, bool subtract)
{
  const fe51 zz = mul51(p.Z, q.Z);
  return add_niels(p, q.YplusX, q.YminusX, mul51(q.T2d, p.T), add51(zz, zz), subtract);
}

WIDE_INLINE p1p1w madd(const p3w &p, const precompw &q, bool subtract)
{
  return add_niels(p, q.yplusx, q.yminusx, mul51(q.xy2d, p.T), add51(p.Z, p.Z), subtract);
}

}  // namespace crypto_wide
