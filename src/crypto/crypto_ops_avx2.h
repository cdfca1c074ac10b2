// The AVX2 curve backend (curve_backend.h): the variable-time sums of products of
// verification and the running sums of the multi-exponentiations, with every point in
// four lanes of AVX2 registers, its coordinates (X, Y, Z, T) side by side, so each step
// of a doubling chain is two four-way field operations and a few lane shuffles
// (crypto_ops_avx2_field.h, crypto_ops_avx2_point.h).
//
// Every step runs the portable code's formulas (the same completed points, the same
// extended coordinates multiplied out, the same odd multiples), so each coordinate of a
// result is the portable one modulo p; only the limbs that spell it may differ.
// The multi-products take public inputs only: they branch and index on the scalars'
// digits. scalarmult and scalarmult_base are constant time in their scalar: the field
// and point steps they run have no branch or index on the values, and they meet the
// digits only through masks.
//
// Callable only where the backend is available (curve_backend_available); a build for
// another processor traps.
#pragma once

#include <cstdint>

#include "crypto/crypto_ops.h"
#include "crypto/crypto_ops_multi.h"

namespace crypto_avx2 {

// As ge_multi_term's sum (crypto_ops_multi.h), written to whichever of r2 and r3 is
// not null; count from 1 to GE_MULTI_TERMS_MAX.
void multi_product_vartime(ge_p2 *r2, ge_p3 *r3, const ge_multi_term *terms, int count);

// As ge_scalarmult (r2) or ge_scalarmult_p3 (r3), written to whichever is not null, for
// the 64 signed radix-16 digits the portable ladder recodes the scalar into (each in
// [-8, 8]; the top one up to 16 for a scalar from 2^255 up, whose digits above 8 add
// the identity there and here). The same fixed sequence of four doublings and one
// addition a digit, so the point is the portable one. Constant time in the digits; A
// is public.
void scalarmult(ge_p2 *r2, ge_p3 *r3, const signed char digits[64], const ge_p3 *A);

// As ge_scalarmult_base, for the same signed radix-16 digits of the scalar: the
// portable sequence of one mixed addition a digit from the base table rows (the odd
// digits, four doublings, the even digits), each entry chosen by the portable
// constant-time selection, so the point is the portable one. Constant time in the
// digits.
void scalarmult_base(ge_p3 *r3, const signed char digits[64]);

// Four elements in memory, limb-major (limb[k][lane]). For the field tests the limbs
// of each lane are an element in the unsigned radix-2^25.5 form; the running sums
// below keep their points in it.
struct alignas(32) fe10x4_limbs {
  std::uint64_t limb[10][4];
};

// Running sums of the multi-exponentiations on this backend: a point in extended
// coordinates in the lane form, held in memory between calls, and table entries in the
// form the addition reads. Each operation is the ge_sum one's formula (crypto_ops.h), so
// the points are the ge_sum ones; only the encoding leaves this form.
struct alignas(32) lane_point {
  fe10x4_limbs lanes;
};
struct alignas(32) lane_addend {
  fe10x4_limbs lanes;
};

void lane_point_identity(lane_point *r);
void lane_point_from_p3(lane_point *r, const ge_p3 *p);
void lane_point_tobytes(unsigned char *s, const lane_point *p);  // as ge_p3_tobytes
void lane_addend_from_cached(lane_addend *r, const ge_cached *q);  // any Z
void lane_addend_from_point(lane_addend *r, const lane_point *q);
void lane_point_add(lane_point *r, const lane_addend *q);          // r += q
void lane_point_add_point(lane_point *r, const lane_point *q);     // r += q
void lane_point_dbl(lane_point *r, unsigned steps);                // r = 2^steps * r

// The four-way field product and square (the square with lane 2 doubled when
// `double_lane_2` is set) under the bounds stated in crypto_ops_avx2_field.h.
void fe10x4_mul(fe10x4_limbs *r, const fe10x4_limbs &f, const fe10x4_limbs &g);
void fe10x4_sq(fe10x4_limbs *r, const fe10x4_limbs &f, bool double_lane_2);

// r[j] = u[j] v[j]^3 (u[j] v[j]^7)^((p-5)/8) for j below count (1 to 4), one element a
// lane: fe_divpowm1's root candidates, the same values. Portable inputs as the
// portable code leaves them.
void divpowm1_4(fe *r, const fe *u, const fe *v, std::size_t count);

}  // namespace crypto_avx2
