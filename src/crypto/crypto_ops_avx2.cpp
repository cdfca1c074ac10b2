// The AVX2 multi-products and the constant-time variable- and fixed-base products
// (crypto_ops_avx2.h). Every function that touches vector registers is compiled for
// AVX2 alone (AVX2_TARGET), so the rest of the build keeps its flags; none runs unless
// CPUID reported AVX2.
#include "crypto/crypto_ops_avx2.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include "crypto/crypto_ops_avx2_field.h"
#include "crypto/crypto_ops_avx2_point.h"
#include "crypto/crypto_ops_internal.h"

namespace crypto_avx2 {
namespace {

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
// each next multiple as 2a plus the previous one.
AVX2_INLINE void fill_from_point(table* t, const fe10x4& a)
{
  const fe10x4 a2 = dbl(a);
  t->plus[0] = to_addend(a);
  for (int k = 0; k < 7; ++k) t->plus[k + 1] = to_addend(add_point(a2, t->plus[k]));
  fill_minus(t);
}

// A caller's cached odd multiples.
AVX2_INLINE void fill_from_cached(table* t, const ge_cached* cached)
{
  for (int k = 0; k < 8; ++k) t->plus[k] = addend_from_cached(cached[k]);
  fill_minus(t);
}

// The addend of an affine precomputed point (y+x, y-x, 2dxy), Z = 1: (y-x, y+x, 2,
// 2dxy). Added to p it runs the portable mixed addition's products.
AVX2_INLINE fe10x4 addend_from_precomp(const ge_precomp& q)
{
  fe two;
  fe_1(two);
  fe_add(two, two, two);
  return from_portable(q.yminusx, q.yplusx, two, q.xy2d);
}

// The base point's odd multiples as addends, built at first use, kept as limbs.
struct base_addends {
  fe10x4_limbs plus[8], minus[8];

  AVX2_TARGET base_addends()
  {
    for (int k = 0; k < 8; ++k) {
      const fe10x4 q = addend_from_precomp(ge_Bi[k]);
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

// The extended result p written to whichever of r2 and r3 is not null.
AVX2_INLINE void write_result(ge_p2* r2, ge_p3* r3, const fe10x4& p)
{
  fe10x4_limbs result;
  store(&result, p);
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

// Constant-time helpers of scalarmult: the digit only ever meets the data as a lane
// mask, never as a branch condition or an index.

// take where mask is all ones, keep where it is zero, in every lane of every limb.
AVX2_INLINE fe10x4 masked_select(const fe10x4& keep, const fe10x4& take, __m256i mask)
{
  fe10x4 r;
#pragma GCC unroll 10
  for (int k = 0; k < LIMBS; ++k)
    r.l[k] = _mm256_xor_si256(keep.l[k], _mm256_and_si256(_mm256_xor_si256(keep.l[k], take.l[k]), mask));
  return r;
}

// digit * A from the multiples 1A .. 8A and the identity's addend `none`, as the
// portable ladder selects it: every entry read, the one whose index is |digit| kept
// (none for 0, and none for the top digit's 9 to 16, which only a scalar from 2^255 up
// makes: the identity then, as there), then negated where the digit is negative.
AVX2_INLINE fe10x4 select_addend(const fe10x4 (&multiples)[8], const fe10x4& none, signed char digit)
{
  const __m256i d = _mm256_set1_epi64x(digit);
  const __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), d);
  const __m256i magnitude = _mm256_sub_epi64(_mm256_xor_si256(d, negative), negative);
  fe10x4 r = none;
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) r = masked_select(r, multiples[k], _mm256_cmpeq_epi64(magnitude, splat(k + 1)));
  return masked_select(r, negate_addend(r), negative);
}

// digit * 256^pos * G, taken from the base table row pos by the portable constant-time
// selection (every entry read, the one wanted kept by mask, negated by mask; the
// identity for 0 and for the top digit's 9 to 16).
AVX2_INLINE fe10x4 select_base_addend(int pos, signed char digit)
{
  ge_precomp entry;
  ge_precomp_select(&entry, pos, digit);
  return addend_from_precomp(entry);
}

}  // namespace

AVX2_TARGET void multi_product_vartime(ge_p2* r2, ge_p3* r3, const ge_multi_term* terms, int count)
{
  signed char digits[GE_MULTI_TERMS_MAX][256];
  table tables[GE_MULTI_TERMS_MAX];
  for (int n = 0; n < count; ++n) {
    ge_slide(digits[n], terms[n].scalar, GE_MULTI_TABLE_DIGIT);
    if (terms[n].point != nullptr) {
      const ge_p3& a = *terms[n].point;
      fill_from_point(&tables[n], from_portable(a.X, a.Y, a.Z, a.T));
    } else if (terms[n].table != nullptr) {
      fill_from_cached(&tables[n], terms[n].table);
    } else {
      fill_from_base(&tables[n]);
    }
  }
  write_result(r2, r3, chain(digits, tables, count));
}

AVX2_TARGET void scalarmult(ge_p2* r2, ge_p3* r3, const signed char digits[64], const ge_p3* A)
{
  // 1A .. 8A as the portable ladder builds them: A, then A plus the previous one.
  const fe10x4 a = from_portable(A->X, A->Y, A->Z, A->T);
  fe10x4 multiples[8];
  multiples[0] = to_addend(a);
  for (int k = 0; k < 7; ++k) multiples[k + 1] = to_addend(add_point(a, multiples[k]));

  fe10x4 p = identity();
  const fe10x4 none = to_addend(p);
  for (int i = 63; i >= 0; --i) {
    p = dbl(dbl(dbl(dbl(p))));
    p = add_point(p, select_addend(multiples, none, digits[i]));
  }
  write_result(r2, r3, p);
}

AVX2_TARGET void scalarmult_base(ge_p3* r3, const signed char digits[64])
{
  // The portable order: the odd digits, one factor 16 for all of them, the even digits
  // (a table row holds the 256^pos multiples, so two digits share it).
  fe10x4 p = identity();
  for (int i = 1; i < 64; i += 2) p = add_point(p, select_base_addend(i / 2, digits[i]));
  p = dbl(dbl(dbl(dbl(p))));
  for (int i = 0; i < 64; i += 2) p = add_point(p, select_base_addend(i / 2, digits[i]));
  write_result(nullptr, r3, p);
}

AVX2_TARGET void fe10x4_mul(fe10x4_limbs* r, const fe10x4_limbs& f, const fe10x4_limbs& g)
{
  store(r, mul(load(f), load(g)));
}

AVX2_TARGET void fe10x4_sq(fe10x4_limbs* r, const fe10x4_limbs& f, bool double_lane_2)
{
  store(r, double_lane_2 ? sq<LANE_Z>(load(f)) : sq<0>(load(f)));
}

namespace {

AVX2_INLINE fe10x4 sq_times(fe10x4 f, int n)
{
  for (int i = 0; i < n; ++i) f = sq<0>(f);
  return f;
}

}  // namespace

// The portable chain of fe_divpowm1 (crypto_ops_field.cpp) on the four lanes.
AVX2_TARGET void divpowm1_4(fe *r, const fe *u, const fe *v, std::size_t count)
{
  // Lanes past count repeat element 0; their results are dropped.
  const std::size_t k1 = count > 1 ? 1 : 0, k2 = count > 2 ? 2 : 0, k3 = count > 3 ? 3 : 0;
  const fe10x4 U = from_portable(u[0], u[k1], u[k2], u[k3]), V = from_portable(v[0], v[k1], v[k2], v[k3]);
  const fe10x4 v3 = mul(sq<0>(V), V);
  const fe10x4 z = mul(mul(sq<0>(v3), V), U);  // u v^7
  const fe10x4 z2 = sq<0>(z), z9 = mul(z, sq_times(z2, 2));
  const fe10x4 z11 = mul(z2, z9);
  const fe10x4 e5 = mul(z9, sq<0>(z11));
  const fe10x4 e10 = mul(sq_times(e5, 5), e5), e20 = mul(sq_times(e10, 10), e10);
  const fe10x4 e40 = mul(sq_times(e20, 20), e20), e50 = mul(sq_times(e40, 10), e10);
  const fe10x4 e100 = mul(sq_times(e50, 50), e50), e200 = mul(sq_times(e100, 100), e100);
  const fe10x4 e250 = mul(sq_times(e200, 50), e50);
  const fe10x4 t = mul(sq_times(e250, 2), z);  // (u v^7)^((p-5)/8)
  fe10x4_limbs out;
  store(&out, mul(mul(t, v3), U));
  for (std::size_t j = 0; j < count; ++j) to_portable(r[j], out, static_cast<int>(j));
}

}  // namespace crypto_avx2

#else  // no AVX2 in this build: curve_backend_available never offers it.

namespace crypto_avx2 {

void multi_product_vartime(ge_p2*, ge_p3*, const ge_multi_term*, int)
{
  __builtin_trap();
}

void scalarmult(ge_p2*, ge_p3*, const signed char*, const ge_p3*)
{
  __builtin_trap();
}

void scalarmult_base(ge_p3*, const signed char*)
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

void divpowm1_4(fe *, const fe *, const fe *, std::size_t)
{
  __builtin_trap();
}

}  // namespace crypto_avx2

#endif
