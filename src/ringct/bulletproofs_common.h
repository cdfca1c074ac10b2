// Mathematics both range-proof families share with one meaning: the sizes, the
// derivation of their generators (each with its own domain string), the tables over the
// generator term list and the choice of multi-exponentiation method around them, Fermat
// and batch inversion, the commitments and bits the provers start from, the table of
// challenge products of the inner-product rounds, and the last step of the batch
// verifiers.
//
// Everything with a family-specific meaning (zero handling of the inversion, folds,
// transcripts, vector operations, failure texts and their log category) stays in that
// family's own files and namespace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/crypto_ops.h"
#include "ringct/multiexp.h"
#include "ringct/rctSigs_secrets.h"
#include "ringct/rctTypes.h"

namespace rct {
namespace bulletproof_common {

constexpr std::size_t maxN = 64;  // bits per amount: the range is [0, 2^64)
constexpr std::size_t logN = BULLETPROOF_ROUNDS_PER_AMOUNT;
constexpr std::size_t maxM = BULLETPROOF_MAX_OUTPUTS;  // amounts per proof
constexpr std::size_t maxMN = maxN * maxM;
// Generator terms the Straus table covers: enough for the 2*64 terms of one amount.
constexpr std::size_t STRAUS_GENERATOR_TERMS = 232;
// Below this many terms without generators Straus beats Pippenger.
constexpr std::size_t PIPPENGER_MIN_TERMS = 96;
// A batch's largest round count must keep 2^rounds in a size_t; the shape checks keep it
// at 10 or less anyway.
constexpr std::size_t MAX_ROUNDS_GUARD = 32;
// Challenge inverses per proof: up to 10 rounds and y.
constexpr std::size_t RESERVED_INVERSES_PER_PROOF = 11;

// k == 0, in constant time.
bool is_zero(const key& k);

// The first shape check a verifier refuses a proof on, as its failure text, or null:
// no commitments, more than 16 (the generator tables and the powers of z serve no
// more, so such a proof is refused before any of them is read), L and R of different
// sizes, no rounds.
const char* proof_shape_error(std::size_t commitments, std::size_t L_size, std::size_t R_size);

// hash_to_p3(Keccak(base || domain || varint(idx))): a point of the prime-order
// subgroup nobody knows a logarithm of.
ge_p3 derive_generator(const key& base, const std::string& domain, std::size_t idx);

// The shared tables over the generator term list Gi[0], Hi[0], Gi[1], Hi[1], ...: Straus
// over its first 232 terms, Pippenger over all of them.
struct generator_tables {
  std::shared_ptr<straus_cached_data> straus;
  std::shared_ptr<pippenger_cached_data> pippenger;
};
generator_tables build_generator_tables(const ge_p3* Gi, const ge_p3* Hi, std::size_t pairs);

// The sum of the terms; the first generator_term_count terms are the leading terms of
// the generator term list (0: none) and are read from the tables.
key multiexp_dispatch(const std::vector<MultiexpData>& data, std::size_t generator_term_count,
                      const generator_tables& tables);

// x^(l-2) modulo l by a fixed chain of 284 multiplications, whatever x is (0 gives 0).
key invert_by_fermat(const key& x);
// e[i] <- e[i]^-1 with one inversion: prefix products forward, then the inverse of the
// whole product walked back. A zero entry makes every entry before it zero.
void batch_invert(keyV& e);

// The first input check a prover refuses, as its failure text, or null: sizes, then an
// empty list, then amounts and masks that are not reduced scalars.
const char* prover_input_error(const keyV& sv, const keyV& gamma);
// V[i] = (gamma[i]*G + sv[i]*H) / 8.
keyV commitments_over_8(const keyV& sv, const keyV& gamma);
// The amounts as keys (8 little-endian bytes, then zeros), in locked memory.
void amount_keys(secret_keys& out, const std::vector<std::uint64_t>& v);

// The bits of M padded amounts, k = 64j + i: aL[k] = bit i of amount j (0 for the
// slots past the real amounts), aR = aL - 1, and both divided by 8.
struct amount_bits {
  secret_keys aL, aR, aL8, aR8;
  amount_bits(const keyV& sv, std::size_t M);
};

// 1 + y + ... + y^(n-1) for n a power of two (2 or more), by doubling the run: log2(n)
// squarings and multiply-adds instead of n multiplications.
key geometric_sum(const key& y, std::size_t n);
// P[i] for i below 2^rounds: the product over the rounds j of w[j] where bit rounds-1-j
// of i is set and of winv[j] where it is clear (round 0 is the most significant bit).
keyV challenge_products(const key* w, const key* winv, std::size_t rounds);

// The last step of a batch verification: the terms list starts with 2*|Gi_scalars|
// placeholders for the generator terms; they are filled (Gi, Hi interleaved), the G and
// H terms appended, and the whole sum computed with the generator tables.
key batch_sum(std::vector<MultiexpData>& terms, const keyV& Gi_scalars, const keyV& Hi_scalars, const ge_p3* Gi,
              const ge_p3* Hi, const key& G_scalar, const key& H_scalar, const generator_tables& tables);

template <class Proof>
std::vector<const Proof*> pointers_to(const std::vector<Proof>& proofs) {
  std::vector<const Proof*> out;
  out.reserve(proofs.size());
  for (const Proof& proof : proofs) out.push_back(&proof);
  return out;
}

}  // namespace bulletproof_common
}  // namespace rct
