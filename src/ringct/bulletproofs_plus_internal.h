// What the Bulletproof+ prover and verifier share: the sizes, the generator tables and
// the multi-exponentiation tables over them, the Fiat-Shamir transcript, and the scalar
// and vector operations of the weighted inner-product argument.
//
// The older Bulletproof family has helpers of the same names with other meanings (its
// inversion maps 0 to 0, this one refuses it; its folds take a scale vector): each
// family keeps its own in its own namespace, and neither may use the other's.
//
// Every check logs its text at error level in "bulletproof_plus" and throws
// std::runtime_error with that text. Scalars are 32-byte little-endian values modulo l;
// none of these operations checks that its inputs are reduced.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "crypto/crypto_ops.h"
#include "ringct/bulletproofs_common.h"
#include "ringct/multiexp.h"
#include "ringct/rctTypes.h"
#include "span.h"

namespace rct {
namespace bpp {

using bulletproof_common::logN;
using bulletproof_common::maxM;
using bulletproof_common::maxMN;
using bulletproof_common::maxN;

// Filled once by init_exponents, read-only afterwards; every prove and verify call runs
// init_exponents before it reads any of them.
extern ge_p3 Hi_p3[maxMN];  // Hi_p3[i] = get_exponent(H, 2i)
extern ge_p3 Gi_p3[maxMN];  // Gi_p3[i] = get_exponent(H, 2i + 1)
extern key two64_minus_one;
extern key initial_transcript;

// Generator idx derived from base: 8 * map(Keccak(Keccak(base || "bulletproof_plus" ||
// varint(idx)))). "Exponent is point at infinity" should it be the identity.
ge_p3 get_exponent(const key& base, std::size_t idx);
// Fills the tables above once per process; concurrent first calls fill them once.
void init_exponents();
// The shared tables over the generator term list (Gi_p3[0], Hi_p3[0], Gi_p3[1], ...).
const bulletproof_common::generator_tables& generator_tables();

// The sum of the terms. generator_term_count leading terms of data are the leading
// terms of the generator term list, same points in the same order (0: none); they are
// taken from the shared tables.
key multiexp_dispatch(const std::vector<MultiexpData>& data, std::size_t generator_term_count);

// transcript <- hash_to_scalar(transcript || k1 [|| k2]); returns the new value.
key transcript_update(key& transcript, const key& k1);
key transcript_update(key& transcript, const key& k1, const key& k2);

// The challenges of one proof recomputed from its bytes, as its prover drew them: y
// from the commitments and A, z from y, one per round from L[j] and R[j], and e from A1
// and B (the transcript starts at initial_transcript).
struct proof_transcript {
  key y, z, e;
  keyV challenges;
};
proof_transcript transcript_of(const BulletproofPlus& proof);
// Every proof's transcript, the same as transcript_of gives each: the batch's hashes of
// one step run together (fast_hash_many), proof by proof within a step.
std::vector<proof_transcript> transcripts_of(const std::vector<const BulletproofPlus*>& proofs);

// x^-1 modulo l by a fixed chain of multiplications; "Cannot invert zero!" for 0.
key invert(const key& x);
// Every element inverted with one scalar inversion; any zero: "Cannot invert zero!".
keyV invert(keyV x);

// sum of a[i]*b[i]*y^(i+1); sizes must match ("Incompatible sizes of a and b").
key weighted_inner_product(const lattis::span<const key>& a, const lattis::span<const key>& b, const key& y);
key weighted_inner_product(const keyV& a, const lattis::span<const key>& b, const key& y);
keyV vector_add(const keyV& a, const keyV& b);
// View of a[start .. stop-1].
lattis::span<const key> slice(const keyV& a, std::size_t start, std::size_t stop);

// One round point: 8^-1 * (y * sum a[a0+i]*G[G0+i] + sum b[b0+i]*H[H0+i] + c*H + d*G),
// the last H and G being the fixed points.
key compute_LR(std::size_t size, const key& y, const std::vector<ge_p3>& G, std::size_t G0,
               const std::vector<ge_p3>& H, std::size_t H0, const keyV& a, std::size_t a0, const keyV& b,
               std::size_t b0, const key& c, const key& d);
// v[i] <- a*v[i] + b*v[n+i] for the first half, then v keeps that half.
void hadamard_fold(std::vector<ge_p3>& v, const key& a, const key& b);
// x^2 + x^4 + ... + x^n for n a power of two ("Need n to be a power of 2").
key sum_of_even_powers(const key& x, std::size_t n);
// The weights of the bits of M padded amounts: d[64j + i] = z2^(j+1) * 2^i, z2 being
// the square of the challenge z.
keyV amount_bit_weights(const key& z2, std::size_t M);

}  // namespace bpp
}  // namespace rct
