// The AVX2 multi-products (crypto_ops_avx2.h). Every function that touches vector
// registers is compiled for AVX2 alone (AVX2_TARGET), so the rest of the build keeps
// its flags; none runs unless CPUID reported AVX2.
#include "crypto/crypto_ops_avx2.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include "crypto/crypto_ops_avx2_field.h"
#include "crypto/crypto_ops_internal.h"
#include "crypto/crypto_ops_wide.h"

namespace crypto_avx2 {
namespace {

// Points live in one fe10x4 each, in one of two lane layouts:
// - extended: (X, Y, Z, T), with x = X/Z, y = Y/Z, xy = T/Z, every lane reduced;
// - addend: (Y-X, Y+X, 2Z, 2dT) of a point q, lanes within 2.1 units: the second
//   factor of the addition's first product. Its negation is (Y+X, Y-X, 2Z, -2dT).
// Lanes of constants and of the tables are built once per product.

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
void to_portable(fe out, const fe10x4_limbs& f, int lane)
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

// 2p from the squares XX, YY, 2ZZ and (X+Y)^2, combined into the completed point
// ((X+Y)^2 - YY - XX, YY + XX, YY - XX, 2ZZ - (YY - XX)). T is not read.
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

// -q for an addend q: Y-X and Y+X swap and 2dT changes sign (2p - 2dT, within 2.1 units).
AVX2_INLINE fe10x4 negate_addend(const fe10x4& q)
{
  return negate_lanes<LANE_T, 2>(permute<1, 0, 2, 3>(q));
}

// The odd multiples q, 3q, ..., 15q of one term as addends, and their negations.
struct table {
  fe10x4 plus[8], minus[8];
};

AVX2_INLINE void fill_minus(table* t)
{
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) t->minus[k] = negate_addend(t->plus[k]);
}

// The odd multiples of the extended point a, as the portable odd multiples: 2a, then
// each next multiple as 2a plus the previous one. to_addend multiplies (Y-X, Y+X, Z, T)
// by the constant (1, 1, 2, 2d).
AVX2_INLINE void fill_from_point(table* t, const fe10x4& a)
{
  fe one, two;
  fe_1(one);
  fe_add(two, one, one);
  const fe10x4 to_addend = from_portable(one, one, two, fe_d2);
  const fe10x4 a2 = dbl(a);
  t->plus[0] = mul(addition_factor(a), to_addend);
  for (int k = 0; k < 7; ++k) t->plus[k + 1] = mul(addition_factor(add_point(a2, t->plus[k])), to_addend);
  fill_minus(t);
}

// A caller's cached odd multiples (Y+X, Y-X, Z, 2dT) as addends (Z doubled: within two
// units).
AVX2_INLINE void fill_from_cached(table* t, const ge_cached* cached)
{
  for (int k = 0; k < 8; ++k) {
    const ge_cached& q = cached[k];
    const fe10x4 lanes = from_portable(q.YminusX, q.YplusX, q.Z, q.T2d);
    t->plus[k] = add(lanes, keep_lanes<LANE_Z>(lanes));
  }
  fill_minus(t);
}

// The base point's odd multiples, affine (y+x, y-x, 2dxy) with Z = 1: the addend
// (y-x, y+x, 2, 2dxy). Built at first use, kept as limbs.
struct base_addends {
  fe10x4_limbs plus[8], minus[8];

  AVX2_TARGET base_addends()
  {
    fe two;
    fe_1(two);
    fe_add(two, two, two);
    for (int k = 0; k < 8; ++k) {
      const fe10x4 q = from_portable(ge_Bi[k].yminusx, ge_Bi[k].yplusx, two, ge_Bi[k].xy2d);
      store(&plus[k], q);
      store(&minus[k], negate_addend(q));
    }
  }
};

AVX2_INLINE void fill_from_base(table* t)
{
  static const base_addends base;
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    t->plus[k] = load(base.plus[k]);
    t->minus[k] = load(base.minus[k]);
  }
}

// The shared doubling chain from the top non-zero digit down, as the portable
// multi-product: double, then add each term's entry at its non-zero digit, in the
// order of the terms.
AVX2_INLINE fe10x4 chain(const signed char (*digits)[256], const table* tables, int count)
{
  int i = 255;
  for (; i >= 0; --i) {
    bool any = false;
    for (int n = 0; n < count; ++n) any = any || digits[n][i] != 0;
    if (any) break;
  }
  fe10x4 p = identity();
  for (; i >= 0; --i) {
    p = dbl(p);
    for (int n = 0; n < count; ++n) {
      const int e = digits[n][i];
      if (e > 0)
        p = add_point(p, tables[n].plus[e / 2]);
      else if (e < 0)
        p = add_point(p, tables[n].minus[-e / 2]);
    }
  }
  return p;
}

}  // namespace

AVX2_TARGET void multi_product_vartime(ge_p2* r2, ge_p3* r3, const ge_multi_term* terms, int count)
{
  signed char digits[GE_MULTI_TERMS_MAX][256];
  table tables[GE_MULTI_TERMS_MAX];
  for (int n = 0; n < count; ++n) {
    ge_slide(digits[n], terms[n].scalar);
    if (terms[n].point != nullptr) {
      const ge_p3& a = *terms[n].point;
      fill_from_point(&tables[n], from_portable(a.X, a.Y, a.Z, a.T));
    } else if (terms[n].table != nullptr) {
      fill_from_cached(&tables[n], terms[n].table);
    } else {
      fill_from_base(&tables[n]);
    }
  }
  fe10x4_limbs result;
  store(&result, chain(digits, tables, count));
  if (r2 != nullptr) {
    to_portable(r2->X, result, 0);
    to_portable(r2->Y, result, 1);
    to_portable(r2->Z, result, 2);
  }
  if (r3 != nullptr) {
    to_portable(r3->X, result, 0);
    to_portable(r3->Y, result, 1);
    to_portable(r3->Z, result, 2);
    to_portable(r3->T, result, 3);
  }
}

AVX2_TARGET void fe10x4_mul(fe10x4_limbs* r, const fe10x4_limbs& f, const fe10x4_limbs& g)
{
  store(r, mul(load(f), load(g)));
}

AVX2_TARGET void fe10x4_sq(fe10x4_limbs* r, const fe10x4_limbs& f, bool double_lane_2)
{
  store(r, double_lane_2 ? sq<LANE_Z>(load(f)) : sq<0>(load(f)));
}

}  // namespace crypto_avx2

#else  // no AVX2 in this build: curve_backend_available never offers it.

namespace crypto_avx2 {

void multi_product_vartime(ge_p2*, ge_p3*, const ge_multi_term*, int)
{
  __builtin_trap();
}

void fe10x4_mul(fe10x4_limbs*, const fe10x4_limbs&, const fe10x4_limbs&)
{
  __builtin_trap();
}

void fe10x4_sq(fe10x4_limbs*, const fe10x4_limbs&, bool)
{
  __builtin_trap();
}

}  // namespace crypto_avx2

#endif
