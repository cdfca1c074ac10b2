// What the Bulletproof prover and verifier share: the sizes, the generator tables and
// the multi-exponentiation tables over them, the powers of two, and the vector
// operations of the inner-product argument.
//
// The newer Bulletproof+ family has helpers of the same names with other meanings (its
// inversion refuses 0, this one maps it to 0; its folds take no scale): each family
// keeps its own in its own namespace, and neither may use the other's.
//
// Every check logs its text at error level in "bulletproofs" and throws
// std::runtime_error with that text. Scalars are 32-byte little-endian values modulo l;
// none of these operations checks that its inputs are reduced.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

#include "crypto/crypto_ops.h"
#include "ringct/bulletproofs_common.h"
#include "ringct/multiexp.h"
#include "ringct/rctTypes.h"
#include "span.h"

namespace rct {
namespace bp {

using bulletproof_common::logN;
using bulletproof_common::maxM;
using bulletproof_common::maxMN;
using bulletproof_common::maxN;

// twoN[i] = 2^i; twoN_sum = 2^64 - 1. Set at start-up.
extern const keyV twoN;
extern const key twoN_sum;

// Filled once by init_exponents, read-only afterwards; every prove and verify call runs
// init_exponents before it reads them.
extern ge_p3 Hi_p3[maxMN];  // decoded get_exponent(H, 2i)
extern ge_p3 Gi_p3[maxMN];  // decoded get_exponent(H, 2i + 1)

// The encoding of generator idx derived from base with the domain "bulletproof";
// "Exponent is point at infinity" should it be the identity.
key get_exponent(const key& base, std::size_t idx);
// Fills the tables once per process; concurrent first calls fill them once.
void init_exponents();
const bulletproof_common::generator_tables& generator_tables();

// The sum of the terms; the first generator_term_count terms are the leading terms of
// the generator term list (Gi_p3[0], Hi_p3[0], Gi_p3[1], ...), read from the tables.
key multiexp_dispatch(const std::vector<MultiexpData>& data, std::size_t generator_term_count);

// sum a[i]*Gi_p3[i] + b[i]*Hi_p3[i].
key vector_exponent(const keyV& a, const keyV& b);
// 8^-1 * (sum a[a_start+i]*A[A_start+i] + b[b_start+i]*s_i*B[B_start+i] [+ extra_scalar *
// extra_point]) with s_i = scale[B_start+i] when scale is given, else 1.
key cross_vector_exponent8(std::size_t size, const std::vector<ge_p3>& A, std::size_t A_start,
                           const std::vector<ge_p3>& B, std::size_t B_start, const keyV& a, std::size_t a_start,
                           const keyV& b, std::size_t b_start, const keyV* scale, const ge_p3* extra_point,
                           const key* extra_scalar);
// v[i] <- (a*s_i)*v[i] + (b*s_(n+i))*v[n+i] for the first half (s = scale, or 1), then
// v keeps that half.
void hadamard_fold(std::vector<ge_p3>& v, const keyV* scale, const key& a, const key& b);

keyV hadamard(const keyV& a, const keyV& b);     // a[i]*b[i]
keyV vector_add(const keyV& a, const keyV& b);   // a[i]+b[i]
keyV vector_scalar(const lattis::span<const key>& a, const key& x);  // a[i]*x
keyV vector_powers(const key& x, std::size_t n);  // 1, x, ..., x^(n-1)
key inner_product(const lattis::span<const key>& a, const lattis::span<const key>& b);
// View of a[start .. stop-1].
lattis::span<const key> slice(const keyV& a, std::size_t start, std::size_t stop);
// The challenges of one proof recomputed from its bytes, as its prover drew them:
// y from the commitments, A and S; z from y; x from z, T1 and T2; x_ip from x, taux, mu
// and t; one w per round from L[j] and R[j]. Each hash also takes the one before.
struct proof_transcript {
  key y, z, x, x_ip;
  keyV w;
};
proof_transcript transcript_of(const Bulletproof& proof);
// hash_to_scalar of the keys' concatenation.
key hash_keys(std::initializer_list<key> keys);

// View of all of a.
inline lattis::span<const key> whole(const keyV& a) { return lattis::span<const key>(a.data(), a.size()); }
// x^-1 modulo l; 0 gives 0.
key invert(const key& x);

}  // namespace bp
}  // namespace rct
