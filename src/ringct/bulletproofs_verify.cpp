// Bulletproof batch verification.
//
// Each proof satisfies two equations: the polynomial check that t = t(x) is committed in
// V, T1 and T2 with blinding taux, and the inner-product check that A, S, L and R open
// to the final a and b. The batch weights every proof's two equations with two fresh
// random scalars and adds them, so one multi-exponentiation decides the whole batch; a
// bad proof survives only if the weights happen to cancel it (probability about 1/l).
// The generators come first in the term list, each once with its scalars summed over
// the batch, so the shared Pippenger table covers them.
//
// The first pass checks shapes and recomputes every challenge from the proof bytes; one
// batch inversion then serves every challenge inverse of the batch; the second pass adds
// each proof's terms.
#include "ringct/bulletproofs.h"

#include <sodium/crypto_verify_32.h>

#include <algorithm>

#include "log/misc_log_ex.h"
#include "ringct/bulletproofs_internal.h"
#include "ringct/rctOps.h"
#include "ringct/scalar_ops.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "bulletproofs"

namespace rct {

using namespace bp;

namespace {

bool refuse(const char* why) {
  MERROR(why);
  return false;
}

using bulletproof_common::is_zero;
using bulletproof_common::MAX_ROUNDS_GUARD;
using bulletproof_common::RESERVED_INVERSES_PER_PROOF;

struct proof_challenges {
  key x, y, z, x_ip;
  keyV w;
  std::size_t logM;
  std::size_t inverse_start;
};

// What the first pass gathers over the batch: each proof's challenges, the
// values to invert (each proof's w, then its y) and the sizes the second
// pass reserves for.
struct batch_challenges {
  std::vector<proof_challenges> records;
  keyV inverses;
  std::size_t Lmax = 0, max_logM = 0, commitments = 0;
};

// The first pass over one proof: its scalars and shape, then every challenge
// recomputed from its bytes; false refuses the batch.
bool gather_proof_challenges(const Bulletproof& proof, batch_challenges& batch) {
  for (const key* scalar : {&proof.taux, &proof.mu, &proof.a, &proof.b, &proof.t})
    if (sc_check(scalar->bytes) != 0) return refuse("Input scalar not in range");
  if (const char* error = bulletproof_common::proof_shape_error(proof.V.size(), proof.L.size(), proof.R.size()))
    return refuse(error);
  batch.Lmax = std::max(batch.Lmax, proof.L.size());
  batch.commitments += proof.V.size();

  // Every challenge, recomputed from the proof bytes; each is refused below at the
  // point where its prover would have drawn it.
  proof_transcript t = transcript_of(proof);
  proof_challenges record;
  record.y = t.y;
  if (is_zero(record.y)) return refuse("y == 0");
  record.z = t.z;
  if (is_zero(record.z)) return refuse("z == 0");
  record.x = t.x;
  if (is_zero(record.x)) return refuse("x == 0");
  record.x_ip = t.x_ip;
  if (is_zero(record.x_ip)) return refuse("x_ip == 0");

  record.logM = bulletproof_padding_log(proof.V.size());
  const std::size_t rounds = record.logM + logN;
  if (proof.L.size() != rounds) return refuse("Proof is not the expected size");
  batch.max_logM = std::max(batch.max_logM, record.logM);

  record.w = std::move(t.w);
  for (const key& w : record.w)
    if (is_zero(w)) return refuse("w[i] == 0");

  record.inverse_start = batch.inverses.size();
  batch.inverses.insert(batch.inverses.end(), record.w.begin(), record.w.end());
  batch.inverses.push_back(record.y);
  batch.records.push_back(std::move(record));
  return true;
}

// The batch's single multi-exponentiation, built up proof by proof.
struct batch_terms {
  std::vector<MultiexpData> terms;
  keyV Gi_scalars, Hi_scalars;
  key G_scalar = zeroKey, H_scalar = zeroKey;
};

// The polynomial check, weighted by weight1: t = t(x) is committed in V, T1 and T2
// with blinding taux.
bool add_polynomial_check(const Bulletproof& proof, const proof_challenges& record, const keyV& zpow, const key& sum_y,
                          std::size_t M, const key& weight1, const std::vector<ge_p3>& V8, const ge_p3& T1_8,
                          const ge_p3& T2_8, batch_terms& sums) {
  const key& x = record.x;
  const key& z = record.z;
  key k = sc::neg(sc::mul(zpow[2], sum_y));
  for (std::size_t j = 0; j < M; ++j) {
    if (j + 3 >= zpow.size()) return refuse("invalid zpow index");
    k = sc::sub(k, sc::mul(zpow[j + 3], twoN_sum));
  }

  sums.G_scalar = sc::sub(sums.G_scalar, sc::mul(proof.taux, weight1));
  const key t_mismatch = sc::sub(proof.t, sc::muladd(z, sum_y, k));
  sums.H_scalar = sc::sub(sums.H_scalar, sc::mul(t_mismatch, weight1));
  for (std::size_t j = 0; j < proof.V.size(); ++j) sums.terms.emplace_back(sc::mul(zpow[j + 2], weight1), V8[j]);
  sums.terms.emplace_back(sc::mul(x, weight1), T1_8);
  sums.terms.emplace_back(sc::mul(sc::mul(x, x), weight1), T2_8);
  return true;
}

// The generators' part of the inner-product check, weighted by weight2. For i = 64j + k,
// Gi[i] takes -w2*(a*P[i] + z) and Hi[i] takes -w2*h with
// h = b*y^-i*P[MN-1-i] - (z*y^i + z^(j+2)*2^k)*y^-i = b*y^-i*P[MN-1-i] - z - z^(j+2)*2^k*y^-i.
// Two running products carry the y^-i: b*w2*y^-i, and w2*z^(j+2)*2^k*y^-i, which
// doubles with each bit and restarts from z^(j+2) with each amount.
bool add_generator_scalars(const Bulletproof& proof, const key& z, const keyV& zpow, const key& yinv, const keyV& P,
                           std::size_t M, const key& weight2, batch_terms& sums) {
  const std::size_t MN = maxN * M;
  const key aw2 = sc::mul(proof.a, weight2);
  const key zw2 = sc::mul(z, weight2);
  const key two_yinv = sc::add(yinv, yinv);
  key yinv_N = yinv;
  for (std::size_t r = 0; r < logN; ++r) yinv_N = sc::mul(yinv_N, yinv_N);
  key b_w2_yinv = sc::mul(proof.b, weight2);  // b*w2*y^-i
  key amount_yinv = identityKey;              // y^-64j
  for (std::size_t j = 0; j < M; ++j) {
    if (j + 2 >= zpow.size()) return refuse("invalid zpow index");
    if (twoN.empty()) return refuse("invalid twoN index");
    key bit_weight = sc::mul(sc::mul(weight2, zpow[j + 2]), amount_yinv);  // w2*z^(j+2)*2^k*y^-i
    for (std::size_t i = j * maxN; i < (j + 1) * maxN; ++i) {
      sums.Gi_scalars[i] = sc::sub(sums.Gi_scalars[i], sc::muladd(aw2, P[i], zw2));
      const key h_w2 = sc::sub(sc::mul(b_w2_yinv, P[MN - 1 - i]), sc::add(zw2, bit_weight));
      sums.Hi_scalars[i] = sc::sub(sums.Hi_scalars[i], h_w2);
      b_w2_yinv = sc::mul(b_w2_yinv, yinv);
      bit_weight = sc::mul(bit_weight, two_yinv);
    }
    amount_yinv = sc::mul(amount_yinv, yinv_N);
  }
  return true;
}

// The second pass over one proof: its two equations, each weighted by a fresh random
// scalar, added to the batch's terms; false refuses the batch.
bool add_proof_terms(const Bulletproof& proof, const proof_challenges& record, const keyV& inverses,
                     batch_terms& sums) {
  const std::size_t M = std::size_t(1) << record.logM;
  const std::size_t MN = maxN * M;
  const std::size_t rounds = record.logM + logN;
  if (proof.L.size() != rounds) return refuse("Proof is not the expected size");

  const key weight1 = skGen();
  const key weight2 = skGen();

  const std::vector<ge_p3> V8 = scalarmult8(proof.V);
  const std::vector<ge_p3> L8 = scalarmult8(proof.L);
  const std::vector<ge_p3> R8 = scalarmult8(proof.R);
  const std::vector<ge_p3> T1_T2_S_A_8 = scalarmult8({proof.T1, proof.T2, proof.S, proof.A});
  const ge_p3 &T1_8 = T1_T2_S_A_8[0], &T2_8 = T1_T2_S_A_8[1], &S8 = T1_T2_S_A_8[2], &A8 = T1_T2_S_A_8[3];

  const keyV zpow = vector_powers(record.z, M + 3);
  const key sum_y = bulletproof_common::geometric_sum(record.y, MN);  // 1 + y + ... + y^(MN-1)
  if (!add_polynomial_check(proof, record, zpow, sum_y, M, weight1, V8, T1_8, T2_8, sums)) return false;

  // The inner-product check, weighted by weight2.
  sums.terms.emplace_back(weight2, A8);
  sums.terms.emplace_back(sc::mul(record.x, weight2), S8);

  if (rounds == 0) return refuse("Zero rounds");
  const key& yinv = inverses[record.inverse_start + rounds];
  const key* winv = &inverses[record.inverse_start];
  const keyV P = bulletproof_common::challenge_products(record.w.data(), winv, rounds);
  if (!add_generator_scalars(proof, record.z, zpow, yinv, P, M, weight2, sums)) return false;

  sums.G_scalar = sc::sub(sums.G_scalar, sc::mul(proof.mu, weight2));
  for (std::size_t j = 0; j < rounds; ++j) {
    sums.terms.emplace_back(sc::mul(sc::mul(record.w[j], record.w[j]), weight2), L8[j]);
    sums.terms.emplace_back(sc::mul(sc::mul(winv[j], winv[j]), weight2), R8[j]);
  }
  const key t_minus_ab = sc::sub(proof.t, sc::mul(proof.a, proof.b));
  sums.H_scalar = sc::muladd(sc::mul(t_minus_ab, record.x_ip), weight2, sums.H_scalar);
  return true;
}

}  // namespace

bool bulletproof_VERIFY(const std::vector<const Bulletproof*>& proofs) {
  init_exponents();

  batch_challenges batch;
  batch.records.reserve(proofs.size());
  batch.inverses.reserve(RESERVED_INVERSES_PER_PROOF * proofs.size());
  for (const Bulletproof* p : proofs)
    if (!gather_proof_challenges(*p, batch)) return false;

  if (batch.Lmax >= MAX_ROUNDS_GUARD) return refuse("At least one proof is too large");
  const std::size_t MNmax = std::size_t(1) << batch.Lmax;

  batch_terms sums;
  sums.terms.reserve(batch.commitments + 2 * MNmax + proofs.size() * (2 * batch.max_logM + 16));
  sums.terms.resize(2 * MNmax);
  sums.Gi_scalars.assign(MNmax, zeroKey);
  sums.Hi_scalars.assign(MNmax, zeroKey);

  bulletproof_common::batch_invert(batch.inverses);

  for (std::size_t p = 0; p < proofs.size(); ++p)
    if (!add_proof_terms(*proofs[p], batch.records[p], batch.inverses, sums)) return false;

  const key result = bulletproof_common::batch_sum(sums.terms, sums.Gi_scalars, sums.Hi_scalars, Gi_p3, Hi_p3,
                                                   sums.G_scalar, sums.H_scalar, generator_tables());
  if (crypto_verify_32(result.bytes, identityKey.bytes) != 0) return refuse("Verification failure");
  return true;
}

bool bulletproof_VERIFY(const std::vector<Bulletproof>& proofs) {
  return bulletproof_VERIFY(bulletproof_common::pointers_to(proofs));
}

bool bulletproof_VERIFY(const Bulletproof& proof) { return bulletproof_VERIFY(std::vector<const Bulletproof*>{&proof}); }

}  // namespace rct
