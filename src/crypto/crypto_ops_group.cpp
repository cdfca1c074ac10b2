// Points of the curve: conversions between the point forms, the group law, the strict
// 32-byte decoding and the encoding, and the constant-time multiplications by a scalar.
//
// The addition formulas are complete for this curve (d is not a square), so the same
// sequence of field operations serves every pair of points, the identity and the
// small-order points included: the constant-time multiplications never need a special
// case. They read their tables only through masked moves over every entry.
#include "crypto/crypto_ops.h"

#include <cstring>

#include "crypto/crypto_ops_avx2.h"
#include "crypto/crypto_ops_group_wide.h"
#include "crypto/crypto_ops_internal.h"
#include "crypto/curve_backend.h"

using namespace crypto_wide;

namespace {

// 1 when b == c, else 0, without a branch (b, c in [0, 255]).
inline unsigned char equal(unsigned char b, unsigned char c)
{
  const uint32_t x = uint32_t(b ^ c);  // 0 exactly when equal
  return (unsigned char)((x - 1) >> 31);
}

// All ones when b == 1, zero when b == 0.
inline uint64_t mask_of(unsigned char b)
{
  return 0 - uint64_t(b);
}

// *dst = *src where mask is all ones, unchanged where it is zero, reading and writing
// every word either way (the point forms are whole numbers of 64-bit words).
template <class Point>
inline void masked_copy(Point *dst, const Point *src, uint64_t mask)
{
  static_assert(sizeof(Point) % 8 == 0, "point forms are whole 64-bit words");
  unsigned char *d = reinterpret_cast<unsigned char *>(dst);
  const unsigned char *s = reinterpret_cast<const unsigned char *>(src);
#pragma GCC unroll 20
  for (std::size_t i = 0; i < sizeof(Point); i += 8) {
    uint64_t x, y;
    std::memcpy(&x, d + i, 8);
    std::memcpy(&y, s + i, 8);
    x ^= (x ^ y) & mask;
    std::memcpy(d + i, &x, 8);
  }
}

// 1 when b < 0, else 0, without a branch.
inline unsigned char negative(signed char b)
{
  return (unsigned char)(uint64_t(int64_t(b)) >> 63);
}

void ge_precomp_0(ge_precomp *h)
{
  fe_1(h->yplusx);
  fe_1(h->yminusx);
  fe_0(h->xy2d);
}

// 16 * h: four doublings, the last one back to the extended form.
inline p3w times16(const p3w &h)
{
  p1p1w t = dbl(to_p2(h));
  t = dbl(to_p2(t));
  t = dbl(to_p2(t));
  t = dbl(to_p2(t));
  return to_p3(t);
}

template <class Point>
void encode(unsigned char *s, const Point *h)
{
  fe recip, x, y;
  fe_invert(recip, h->Z);
  fe_mul(x, h->X, recip);
  fe_mul(y, h->Y, recip);
  fe_tobytes(s, y);
  s[31] ^= (unsigned char)(fe_isnegative(x) << 7);
}

// Signed radix-16 digits of a scalar below 2^255: e[i] in [-8, 7], e[63] in [0, 8].
void recode_radix16(signed char e[64], const unsigned char *a)
{
  int carry = 0;
  for (int i = 0; i < 31; ++i) {
    carry += a[i];
    const int carry2 = (carry + 8) >> 4;
    e[2 * i] = (signed char)(carry - 16 * carry2);
    carry = (carry2 + 8) >> 4;
    e[2 * i + 1] = (signed char)(carry2 - 16 * carry);
  }
  carry += a[31];
  const int carry2 = (carry + 8) >> 4;
  e[62] = (signed char)(carry - 16 * carry2);
  e[63] = (signed char)carry2;
}

// The variable-base ladder shared by ge_scalarmult and ge_scalarmult_p3, over the
// scalar's recode_radix16 digits. Returns the last addition as a completed point so
// the caller picks the output form.
p1p1w scalarmult_ladder(const signed char e[64], const ge_p3 *A)
{
  // 1A .. 8A in cached form.
  const p3w base = in(*A);
  cachedw Ai[8];
  Ai[0] = to_cached(base);
  for (int k = 0; k < 7; ++k) Ai[k + 1] = to_cached(to_p3(add(base, Ai[k], false)));

  p2w r = p2_identity();
  p1p1w t;
  for (int i = 63; i >= 0; --i) {
    const signed char b = e[i];
    const unsigned char bneg = negative(b);
    const unsigned char babs = (unsigned char)(b - ((-bneg & b) * 2));

    t = dbl(r);
    t = dbl(to_p2(t));
    t = dbl(to_p2(t));
    t = dbl(to_p2(t));
    const p3w u = to_p3(t);

    cachedw cur = cached_identity();
#pragma GCC unroll 8
    for (int k = 1; k <= 8; ++k) masked_copy(&cur, &Ai[k - 1], mask_of(equal(babs, (unsigned char)k)));
    const cachedw minuscur = {cur.YminusX, cur.YplusX, cur.Z, neg51(cur.T2d)};
    masked_copy(&cur, &minuscur, mask_of(bneg));

    t = add(u, cur, false);
    if (i > 0) r = to_p2(t);
  }
  return t;
}

// The selected table entry b * 256^pos * G, in the wide form.
precompw select_base(int pos, signed char b)
{
  ge_precomp t;
  ge_precomp_select(&t, pos, b);
  return in(t);
}

}  // namespace

void ge_p3_to_p2(ge_p2 *r, const ge_p3 *p)
{
  fe_copy(r->X, p->X);
  fe_copy(r->Y, p->Y);
  fe_copy(r->Z, p->Z);
}

void ge_p3_to_cached(ge_cached *r, const ge_p3 *p)
{
  out(r, to_cached(in(*p)));
}

void ge_p1p1_to_p2(ge_p2 *r, const ge_p1p1 *p)
{
  out(r, to_p2(in(*p)));
}

void ge_p1p1_to_p3(ge_p3 *r, const ge_p1p1 *p)
{
  out(r, to_p3(in(*p)));
}

void ge_p2_dbl(ge_p1p1 *r, const ge_p2 *p)
{
  out(r, dbl(in(*p)));
}

void ge_p3_dbl(ge_p1p1 *r, const ge_p3 *p)
{
  out(r, dbl(to_p2(in(*p))));
}

void ge_add(ge_p1p1 *r, const ge_p3 *p, const ge_cached *q)
{
  out(r, add(in(*p), in(*q), false));
}

void ge_sub(ge_p1p1 *r, const ge_p3 *p, const ge_cached *q)
{
  out(r, add(in(*p), in(*q), true));
}

void ge_madd(ge_p1p1 *r, const ge_p3 *p, const ge_precomp *q)
{
  out(r, madd(in(*p), in(*q), false));
}

void ge_msub(ge_p1p1 *r, const ge_p3 *p, const ge_precomp *q)
{
  out(r, madd(in(*p), in(*q), true));
}

namespace {

// The decoder's first half: y from s, and u, v with x^2 = u / v = (y^2 - 1) / (d y^2 + 1).
// False when y is not below p (the 38 values p .. 2^255 - 1 of the low 255 bits).
bool decode_start(ge_p3 *h, fe u, fe v, const unsigned char *s)
{
  bool all_ff = (s[31] & 0x7f) == 0x7f && s[0] >= 0xed;
  for (int i = 1; i < 31 && all_ff; ++i) all_ff = s[i] == 0xff;
  if (all_ff) return false;

  fe_load(h->Y, s, false);
  fe_1(h->Z);
  fe_sq(u, h->Y);
  fe_mul(v, u, fe_d);
  fe_sub(u, u, h->Z);
  fe_add(v, v, h->Z);
  return true;
}

// The second half, from the root candidate of u / v in h->X: x itself, its sign from
// bit 255 of s, and T.
int decode_finish(ge_p3 *h, const fe u, const fe v, const unsigned char *s)
{
  fe w, check;
  fe_sq(w, h->X);
  fe_mul(w, w, v);
  fe_sub(check, w, u);
  if (fe_isnonzero(check)) {
    fe_add(check, w, u);
    if (fe_isnonzero(check)) return -1;
    fe_mul(h->X, h->X, fe_sqrtm1);
  }

  if (fe_isnegative(h->X) != (s[31] >> 7)) {
    if (!fe_isnonzero(h->X)) return -1;  // x = 0 has no negative form
    fe_neg(h->X, h->X);
  }

  fe_mul(h->T, h->X, h->Y);
  return 0;
}

}  // namespace

int ge_frombytes_vartime(ge_p3 *h, const unsigned char *s)
{
  fe u, v;
  if (!decode_start(h, u, v, s)) return -1;
  fe_divpowm1_vartime(h->X, u, v);
  return decode_finish(h, u, v, s);
}

void ge_frombytes_vartime_n(ge_p3 *h, int *results, const unsigned char *s, size_t n)
{
  // Sixteen at a time: the root candidates of a group come from one call.
  constexpr size_t GROUP = 16;
  for (size_t first = 0; first < n; first += GROUP) {
    const size_t count = n - first < GROUP ? n - first : GROUP;
    fe u[GROUP], v[GROUP], x[GROUP];
    bool started[GROUP];
    for (size_t j = 0; j < count; ++j) {
      started[j] = decode_start(&h[first + j], u[j], v[j], s + 32 * (first + j));
      if (started[j]) continue;
      fe_1(u[j]);  // any ratio: the lane's result is dropped
      fe_1(v[j]);
    }
    fe_divpowm1_vartime_16(x, u, v, count);
    for (size_t j = 0; j < count; ++j) {
      ge_p3 *p = &h[first + j];
      if (!started[j]) {
        results[first + j] = -1;
        continue;
      }
      fe_copy(p->X, x[j]);
      results[first + j] = decode_finish(p, u[j], v[j], s + 32 * (first + j));
    }
  }
}

void ge_p3_tobytes(unsigned char *s, const ge_p3 *h)
{
  encode(s, h);
}

void ge_tobytes(unsigned char *s, const ge_p2 *h)
{
  encode(s, h);
}

void ge_precomp_cmov(ge_precomp *t, const ge_precomp *u, unsigned char b)
{
  masked_copy(t, u, mask_of(b));
}

void ge_cached_cmov(ge_cached *t, const ge_cached *u, unsigned char b)
{
  masked_copy(t, u, mask_of(b));
}

void ge_precomp_select(ge_precomp *t, int pos, signed char b)
{
  const unsigned char bneg = negative(b);
  const unsigned char babs = (unsigned char)(b - ((-bneg & b) * 2));

  ge_precomp r;
  ge_precomp_0(&r);
#pragma GCC unroll 8
  for (int j = 1; j <= 8; ++j) masked_copy(&r, &ge_base[pos][j - 1], mask_of(equal(babs, (unsigned char)j)));

  ge_precomp minus;
  fe_copy(minus.yplusx, r.yminusx);
  fe_copy(minus.yminusx, r.yplusx);
  fe_neg(minus.xy2d, r.xy2d);
  masked_copy(&r, &minus, mask_of(bneg));
  *t = r;
}

namespace {

// Whether the secret-scalar products a*A and a*G run on the AVX2 code: on the AVX2
// backend, and on the IFMA one too (its processors have AVX2), whose own code memcheck
// cannot run and so cannot show to be constant time.
bool vector_ladder()
{
  return crypto::active_curve_backend() != crypto::curve_backend::portable;
}

}  // namespace

void ge_scalarmult_base(ge_p3 *h, const unsigned char *a)
{
  // Signed digits, so the tables need only 1..8 times.
  signed char e[64];
  recode_radix16(e, a);
  if (vector_ladder()) return crypto_avx2::scalarmult_base(h, e);

  // Odd digits first, one factor 16 for all of them, then the even digits: the table
  // rows hold 256^i multiples, so two digits share one row.
  p3w acc = p3_identity();
  for (int i = 1; i < 64; i += 2) acc = to_p3(madd(acc, select_base(i / 2, e[i]), false));
  acc = times16(acc);
  for (int i = 0; i < 64; i += 2) acc = to_p3(madd(acc, select_base(i / 2, e[i]), false));
  out(h, acc);
}

void ge_scalarmult(ge_p2 *r, const unsigned char *a, const ge_p3 *A)
{
  signed char e[64];
  recode_radix16(e, a);
  if (vector_ladder()) return crypto_avx2::scalarmult(r, nullptr, e, A);
  out(r, to_p2(scalarmult_ladder(e, A)));
}

void ge_scalarmult_p3(ge_p3 *r, const unsigned char *a, const ge_p3 *A)
{
  signed char e[64];
  recode_radix16(e, a);
  if (vector_ladder()) return crypto_avx2::scalarmult(nullptr, r, e, A);
  out(r, to_p3(scalarmult_ladder(e, A)));
}

void ge_mul8(ge_p1p1 *r, const ge_p2 *t)
{
  p1p1w s = dbl(in(*t));
  s = dbl(to_p2(s));
  out(r, dbl(to_p2(s)));
}

int ge_p3_is_identity_vartime(const ge_p3 *p)
{
  unsigned char x[32], y[32], z[32], t[32];
  static const unsigned char zero[32] = {0};
  fe_tobytes(x, p->X);
  if (std::memcmp(x, zero, 32) != 0) return 0;
  fe_tobytes(t, p->T);
  if (std::memcmp(t, zero, 32) != 0) return 0;
  fe_tobytes(y, p->Y);
  fe_tobytes(z, p->Z);
  if (std::memcmp(y, z, 32) != 0) return 0;
  if (std::memcmp(y, zero, 32) == 0) return 0;
  return 1;
}

void ge_p3_clear_torsion_tobytes(unsigned char *s, const ge_p3 *p)
{
  // 8^-1 mod l = (3l + 1)/8: 8 * inv8 = 1 (mod l) and 8 times a small-order point is the
  // identity, so 8 * (inv8 * (Q + T)) = Q.
  static const unsigned char inv8[32] = {0x79, 0x2f, 0xdc, 0xe2, 0x29, 0xe5, 0x06, 0x61,
                                         0xd0, 0xda, 0x1c, 0x7d, 0xb3, 0x9d, 0xd3, 0x07,
                                         0,    0,    0,    0,    0,    0,    0,    0,
                                         0,    0,    0,    0,    0,    0,    0,    0x06};
  ge_p2 q;
  ge_p1p1 r;
  ge_p3 h;
  ge_scalarmult(&q, inv8, p);
  ge_mul8(&r, &q);
  ge_p1p1_to_p3(&h, &r);
  ge_p3_tobytes(s, &h);
}
