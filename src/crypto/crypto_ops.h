// Arithmetic of the curve every key, key image, commitment and signature lives on:
// the twisted Edwards curve -x^2 + y^2 = 1 + d*x^2*y^2 over the field of p = 2^255 - 19,
// whose points form a group of order 8*l with l = 2^252 + 27742317777372353535851937790883648493.
//
// Three layers, each in its own file beside this header:
//   fe_*  field elements modulo p (crypto_ops_field.cpp)
//   ge_*  points: forms, conversions, addition, encoding, multiplication by a scalar
//         (crypto_ops_group.cpp, crypto_ops_multi.cpp, crypto_ops_hash_to_point.cpp)
//   sc_*  scalars modulo l on 32-byte little-endian strings (crypto_ops_scalar.cpp)
//
// Contract shared by every operation: plain functions over caller-owned buffers, the
// output argument first, outputs may alias inputs, no heap memory, no failure except
// where a return code is stated. Names ending in _vartime take time that depends on
// their data and must only see public values; every other operation takes no branch
// and no table index from its inputs, so secret scalars may pass through it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto {

// Little-endian loaders of 3 and 4 bytes, used by the field and scalar splitters.
inline uint64_t load_le24(const unsigned char *p)
{
  return uint64_t(p[0]) | (uint64_t(p[1]) << 8) | (uint64_t(p[2]) << 16);
}

inline uint64_t load_le32(const unsigned char *p)
{
  return uint64_t(p[0]) | (uint64_t(p[1]) << 8) | (uint64_t(p[2]) << 16) | (uint64_t(p[3]) << 24);
}

}  // namespace crypto

// ---------------------------------------------------------------------------------------
// Field elements modulo p = 2^255 - 19.
//
// Ten signed 32-bit limbs h0..h9 standing for sum h_i * 2^ceil(25.5*i) (even limbs weigh
// 26 bits, odd limbs 25). Representations are not unique; only fe_tobytes is canonical.
// fe_mul/fe_sq/fe_sq2 return limbs of about 2^25 (even) and 2^24 (odd); fe_add, fe_sub and
// fe_neg do not carry, and a sum or difference of two or three such results may be fed to
// the multiplications directly. All constant time.
typedef int32_t fe[10];

// The small limb-wise operations are expanded in place by the point code.
inline void fe_0(fe h)
{
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) h[i] = 0;
}
inline void fe_1(fe h)
{
  h[0] = 1;
  for (int i = 1; i < 10; ++i) h[i] = 0;
}
inline void fe_copy(fe h, const fe f)
{
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) h[i] = f[i];
}
inline void fe_add(fe h, const fe f, const fe g)
{
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) h[i] = f[i] + g[i];
}
inline void fe_sub(fe h, const fe f, const fe g)
{
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) h[i] = f[i] - g[i];
}
inline void fe_neg(fe h, const fe f)
{
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) h[i] = -f[i];
}
// f = g when b == 1, unchanged when b == 0; a mask over every limb, no branch.
inline void fe_cmov(fe f, const fe g, unsigned b)
{
  const int32_t mask = -int32_t(b);
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) f[i] ^= (f[i] ^ g[i]) & mask;
}
void fe_mul(fe h, const fe f, const fe g);    // h = f * g
void fe_sq(fe h, const fe f);                 // h = f^2
void fe_sq2(fe h, const fe f);                // h = 2 * f^2
void fe_invert(fe out, const fe z);           // out = z^(p-2); 0 gives 0
void fe_divpowm1(fe r, const fe u, const fe v);  // r = u*v^3*(u*v^7)^((p-5)/8): root candidate of u/v
void fe_tobytes(unsigned char *s, const fe h);   // 32-byte canonical little-endian encoding
int fe_isnegative(const fe f);                // bit 0 of the canonical encoding
int fe_isnonzero(const fe f);                 // 1 unless the canonical encoding is all zero

// ---------------------------------------------------------------------------------------
// Points.
typedef struct {
  fe X, Y, Z;  // projective: x = X/Z, y = Y/Z
} ge_p2;

typedef struct {
  fe X, Y, Z, T;  // extended: x = X/Z, y = Y/Z, x*y = T/Z
} ge_p3;

typedef struct {
  fe X, Y, Z, T;  // completed: x = X/Z, y = Y/T; what every addition and doubling returns
} ge_p1p1;

typedef struct {
  fe yplusx, yminusx, xy2d;  // affine y+x, y-x, 2*d*x*y; the fixed tables hold these
} ge_precomp;

typedef struct {
  fe YplusX, YminusX, Z, T2d;  // Y+X, Y-X, Z, 2*d*T; the right operand of ge_add/ge_sub
} ge_cached;

// The odd multiples A, 3A, 5A, ..., 15A of a point, for the variable-time multi-products.
typedef ge_cached ge_dsmp[8];

// Conversions and group law (constant time).
void ge_p3_to_p2(ge_p2 *r, const ge_p3 *p);
void ge_p3_to_cached(ge_cached *r, const ge_p3 *p);
void ge_p1p1_to_p2(ge_p2 *r, const ge_p1p1 *p);
void ge_p1p1_to_p3(ge_p3 *r, const ge_p1p1 *p);
void ge_p2_dbl(ge_p1p1 *r, const ge_p2 *p);                          // 2p
void ge_p3_dbl(ge_p1p1 *r, const ge_p3 *p);                          // 2p
void ge_add(ge_p1p1 *r, const ge_p3 *p, const ge_cached *q);         // p + q
void ge_sub(ge_p1p1 *r, const ge_p3 *p, const ge_cached *q);         // p - q
void ge_madd(ge_p1p1 *r, const ge_p3 *p, const ge_precomp *q);       // p + q
void ge_msub(ge_p1p1 *r, const ge_p3 *p, const ge_precomp *q);       // p - q

// Strict decoding of a 32-byte point encoding: 0 on success, -1 when y is not below p,
// when no x exists for y, or when x = 0 comes with the sign bit set. Every other curve
// point is accepted, small-order ones included (no subgroup test). On -1 h holds
// partial values and must not be used. Variable time: public input only.
int ge_frombytes_vartime(ge_p3 *h, const unsigned char *s);
// ge_frombytes_vartime of the n encodings at s, 32 bytes each, one after the other:
// results[i] is its result for encoding i and h[i] its point. On the IFMA backend the
// exponentiations of up to sixteen encodings run as one, on the AVX2 backend those of
// four.
void ge_frombytes_vartime_n(ge_p3 *h, int *results, const unsigned char *s, size_t n);

// Encoding: canonical y with the sign of x in bit 255.
void ge_p3_tobytes(unsigned char *s, const ge_p3 *h);
void ge_tobytes(unsigned char *s, const ge_p2 *h);

// Constant-time multiplications. The scalar a must be below 2^255 (callers pass scalars
// reduced modulo l). ge_scalarmult does not reduce a, so a small-order component of A
// is multiplied by the full integer.
void ge_scalarmult_base(ge_p3 *h, const unsigned char *a);              // a*G
void ge_scalarmult(ge_p2 *r, const unsigned char *a, const ge_p3 *A);   // a*A
void ge_scalarmult_p3(ge_p3 *r, const unsigned char *a, const ge_p3 *A);  // a*A
void ge_mul8(ge_p1p1 *r, const ge_p2 *t);                               // 8*t

// 1 when p is the identity (X = 0, T = 0, Y = Z != 0), else 0. Variable time.
int ge_p3_is_identity_vartime(const ge_p3 *p);

// The encoding of 8*(inv8*p): p with its small-order component removed. Constant time.
void ge_p3_clear_torsion_tobytes(unsigned char *s, const ge_p3 *p);

// Constant-time table access behind ge_scalarmult_base and ge_scalarmult.
void ge_precomp_select(ge_precomp *t, int pos, signed char b);  // b*256^pos*G, b in [-8, 8]
void ge_precomp_cmov(ge_precomp *t, const ge_precomp *u, unsigned char b);
void ge_cached_cmov(ge_cached *t, const ge_cached *u, unsigned char b);

// Hash to point: maps any 32 bytes to a curve point (never fails). The result may carry
// a small-order component; multiply by 8 (ge_mul8) to land in the prime-order subgroup.
// Variable time: its input is a public hash.
void ge_fromfe_frombytes_vartime(ge_p2 *r, const unsigned char *s);

// Variable-time sums of scalar products (public inputs only). Scalars below 2^255.
void ge_dsm_precomp(ge_dsmp r, const ge_p3 *A);
void ge_double_scalarmult_base_vartime(ge_p2 *r, const unsigned char *a, const ge_p3 *A,
                                       const unsigned char *b);  // a*A + b*G
void ge_double_scalarmult_base_vartime_p3(ge_p3 *r, const unsigned char *a, const ge_p3 *A,
                                          const unsigned char *b);  // a*A + b*G
void ge_double_scalarmult_precomp_vartime(ge_p2 *r, const unsigned char *a, const ge_p3 *A,
                                          const unsigned char *b, const ge_dsmp Bi);  // a*A + b*B
void ge_double_scalarmult_precomp_vartime2(ge_p2 *r, const unsigned char *a, const ge_dsmp Ai,
                                           const unsigned char *b, const ge_dsmp Bi);
void ge_double_scalarmult_precomp_vartime2_p3(ge_p3 *r, const unsigned char *a, const ge_dsmp Ai,
                                              const unsigned char *b, const ge_dsmp Bi);
void ge_triple_scalarmult_base_vartime(ge_p2 *r, const unsigned char *a, const unsigned char *b,
                                       const ge_dsmp Bi, const unsigned char *c,
                                       const ge_dsmp Ci);  // a*G + b*B + c*C
void ge_triple_scalarmult_precomp_vartime(ge_p2 *r, const unsigned char *a, const ge_dsmp Ai,
                                          const unsigned char *b, const ge_dsmp Bi,
                                          const unsigned char *c, const ge_dsmp Ci);
// The two sums of one member's round of a linkable ring signature, over the same three
// scalars, as encodings: s1 = a*G + b*B + c*C and s2 = a*A2 + b*B2 + c*C2, with B, C and
// A2 given as points and B2, C2 as tables (ge_dsm_precomp). The same bytes as two triple
// products and their encodings, for less on the IFMA backend, which recodes the scalars
// once and inverts both results together; elsewhere it is those two products.
void ge_triple_scalarmult_pair_tobytes_vartime(unsigned char *s1, unsigned char *s2, const unsigned char *a,
                                               const unsigned char *b, const unsigned char *c, const ge_p3 *B,
                                               const ge_p3 *C, const ge_p3 *A2, const ge_dsmp B2i,
                                               const ge_dsmp C2i);

// ---------------------------------------------------------------------------------------
// Running sums of many points, for multi-exponentiation: a ge_sum holds a point in
// extended coordinates in the wide form the formulas compute in, so a long chain of
// additions and doublings converts nothing between its steps (the ge_* operations above
// convert in and out around every step). Constant time; any number of steps may be
// chained. (crypto_ops_sum.cpp)
typedef struct {
  int64_t X[5], Y[5], Z[5], T[5];
} ge_sum;

void ge_sum_identity(ge_sum *r);
void ge_sum_from_p3(ge_sum *r, const ge_p3 *p);
void ge_sum_to_p3(ge_p3 *r, const ge_sum *p);
void ge_sum_tobytes(unsigned char *s, const ge_sum *p);  // the encoding, as ge_p3_tobytes
void ge_sum_add(ge_sum *r, const ge_cached *q);          // r += q
void ge_sum_add_sum(ge_sum *r, const ge_sum *q);         // r += q
void ge_sum_dbl(ge_sum *r, unsigned steps);              // r = 2^steps * r

// ---------------------------------------------------------------------------------------
// Scalars: 32-byte little-endian integers. Every arithmetic operation accepts any 256-bit
// input and writes the canonical value below l. All constant time.
void sc_0(unsigned char *s);                        // s = 0
void sc_reduce32(unsigned char *s);                 // s = s mod l, in place
void sc_reduce32copy(unsigned char *out, const unsigned char *s);  // out = s mod l; s unchanged
void sc_reduce(unsigned char *s);                   // 64-byte s reduced into its first 32 bytes
void sc_add(unsigned char *s, const unsigned char *a, const unsigned char *b);  // a + b
void sc_sub(unsigned char *s, const unsigned char *a, const unsigned char *b);  // a - b
void sc_mul(unsigned char *s, const unsigned char *a, const unsigned char *b);  // a * b
void sc_muladd(unsigned char *s, const unsigned char *a, const unsigned char *b,
               const unsigned char *c);             // a*b + c
void sc_mulsub(unsigned char *s, const unsigned char *a, const unsigned char *b,
               const unsigned char *c);             // c - a*b
// A sum of products a*b and of plain values, any 256-bit inputs, kept as the exact
// integer (nine limbs) and reduced once: for the long sums of verification, where
// reducing every term would cost more than forming it. Holds up to 2^64 terms.
struct sc_wide {
  uint64_t limb[9];
};
void sc_wide_0(sc_wide *acc);                                                       // acc = 0
void sc_wide_muladd(sc_wide *acc, const unsigned char *a, const unsigned char *b);  // acc += a*b
// acc += a*b + c*d: one pass over the sum for two products (each counts as one term).
void sc_wide_muladd2(sc_wide *acc, const unsigned char *a, const unsigned char *b, const unsigned char *c,
                     const unsigned char *d);
void sc_wide_add(sc_wide *acc, const unsigned char *a);                             // acc += a
void sc_wide_reduce(unsigned char *s, const sc_wide *acc);                          // s = acc mod l
int sc_check(const unsigned char *s);               // 0 when s < l, -1 otherwise
int sc_isnonzero(const unsigned char *s);           // 1 when any byte is non-zero, else 0
