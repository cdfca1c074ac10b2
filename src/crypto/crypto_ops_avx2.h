// The AVX2 curve backend (curve_backend.h): the variable-time sums of products of
// verification with every point in four lanes of AVX2 registers, its coordinates
// (X, Y, Z, T) side by side, so each step of the doubling chain is two four-way field
// operations and a few lane shuffles (crypto_ops_avx2_field.h).
//
// Every step runs the portable code's formulas (the same completed points, the same
// extended coordinates multiplied out, the same odd multiples), so each coordinate of a
// result is the portable one modulo p; only the limbs that spell it may differ.
// Public inputs only: this code branches and indexes on the scalars' digits.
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

// Four elements in memory, limb-major (limb[k][lane]), for the field tests: the limbs
// of each lane are an element in the unsigned radix-2^25.5 form.
struct alignas(32) fe10x4_limbs {
  std::uint64_t limb[10][4];
};

// The four-way field product and square (the square with lane 2 doubled when
// `double_lane_2` is set) under the bounds stated in crypto_ops_avx2_field.h.
void fe10x4_mul(fe10x4_limbs *r, const fe10x4_limbs &f, const fe10x4_limbs &g);
void fe10x4_sq(fe10x4_limbs *r, const fe10x4_limbs &f, bool double_lane_2);

}  // namespace crypto_avx2
