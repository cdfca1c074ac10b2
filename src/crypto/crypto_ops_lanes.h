// Eight field elements side by side for the AVX-512 IFMA backend (curve_backend.h),
// one element per 64-bit lane, and the one point addition built on them: the
// multi-exponentiation's bucket step, eight points into eight different buckets.
//
// Radix 2^52: an element is l0 + l1*2^52 + l2*2^104 + l3*2^156 + l4*2^208 modulo
// p = 2^255 - 19, five unsigned limbs, because the 52-bit multiply-add instructions read
// only the low 52 bits of each factor. Bounds (the tests walk each edge):
// - "tight": l0..l3 below 2^52, l4 at most 2^47 (a value below 2^255 + 2^208). Products,
//   squares and the conversions below return tight limbs.
// - factors of mul/sq: every limb below 2^52 (any value below 2^260).
// - add: both operands' limbs below 2^52 and l4 + l4' + 1 below 2^52; the result's l0..l3
//   are below 2^52 and its l4 is l4 + l4' plus at most 1.
// - sub a - b: b tight, a's limbs below 2^52 and a's l4 + 2^48 below 2^52; the result's
//   l0..l3 are below 2^52, its l4 below a's l4 + 2^48.
// Representations are not unique; conversions back go through the portable forms,
// whose encoding is canonical.
//
// Only public values pass through this code in this step (the multi-exponentiation of
// verification): it is variable time in its callers and makes no constant-time claim.
// Code that handles secret scalars must not call it until that is reviewed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/crypto_ops.h"

namespace crypto_lanes {

constexpr std::size_t LANES = 8;

struct fe52 {
  std::uint64_t v[5];
};

// Eight elements, limb-major: limb[k][lane].
struct alignas(64) fe52x8 {
  std::uint64_t limb[5][LANES];
};

// Extended coordinates (x = X/Z, y = Y/Z, xy = T/Z), every coordinate tight: a bucket.
struct point52 {
  fe52 X, Y, Z, T;
};

// An affine point as y+x, y-x and 2dxy, every coordinate tight: a table entry.
struct affine52 {
  fe52 yplusx, yminusx, xy2d;
};

// Conversions from and to the portable forms (portable code, any processor).
fe52 fe52_from_fe(const fe f);
void fe52_to_fe(fe out, const fe52& a);
point52 point52_from_p3(const ge_p3& p);
point52 point52_from_sum(const ge_sum& s);
void point52_to_sum(ge_sum* out, const point52& p);
// From a cached point whose Z is one (ge_cached_normalize).
affine52 affine52_from_normalized(const ge_cached& q);

// Lane arithmetic: r may alias a or b. Callable only where the IFMA backend is
// available (curve_backend_available).
void fe52x8_add(fe52x8* r, const fe52x8& a, const fe52x8& b);
void fe52x8_sub(fe52x8* r, const fe52x8& a, const fe52x8& b);
void fe52x8_mul(fe52x8* r, const fe52x8& a, const fe52x8& b);
void fe52x8_sq(fe52x8* r, const fe52x8& a);
// r[i] = u[i] v[i]^3 (u[i] v[i]^7)^((p-5)/8) lane by lane for the first `sets` (1 or 2)
// elements of each array: fe_divpowm1's root candidate of u / v, the same value. Every
// limb of u and v below 2^52. Two sets take little more time than one.
void fe52x8_divpowm1(fe52x8* r, const fe52x8* u, const fe52x8* v, std::size_t sets);

// bucket[i] += entry[i] for the first `lanes` lanes (1 to 8), by the mixed addition of
// the portable ge_sum_madd. Those buckets must be different objects; the pointers of the
// other lanes are read but nothing is written through them. Same availability as above.
void point52_madd8(point52* const bucket[LANES], const affine52* const entry[LANES], std::size_t lanes);

// The bucket sums of Pippenger's step, eight segments side by side: segment j is the m
// buckets starting at buckets[j*m] (m >= 1). On return runs[j] is the sum of its buckets
// and weighted[j] the sum over u of u * buckets[j*m + u], by the running-sum method on
// the complete addition (the identity needs no special case). Same availability as above.
void point52_segment_sums8(const point52* buckets, std::size_t m, point52 runs[LANES], point52 weighted[LANES]);

// The identity in extended coordinates, tight.
point52 point52_identity();

}  // namespace crypto_lanes
