// Bulletproof+ batch verification.
//
// Each proof's verification equation says that one combination of its points, the
// generators, G and H is the identity. The batch weights every proof's equation with a
// fresh random nonzero scalar and adds them, so that one multi-exponentiation decides the
// whole batch: a bad proof survives only if the weights happen to cancel it, which has
// probability about 1/l. The generators come first in the term list, each once with its
// scalars summed over the batch, so the shared Pippenger table covers them.
//
// The first pass checks shapes; every transcript challenge is then recomputed from the
// proof bytes, the batch's hashes of each transcript step together; one batch inversion then serves every challenge inverse of the batch, and one
// call decodes every point of the batch (the IFMA backend decodes sixteen at once); the
// second pass adds each proof's terms.
#include "ringct/bulletproofs_plus.h"

#include <sodium/crypto_verify_32.h>

#include <algorithm>
#include <stdexcept>

#include "log/misc_log_ex.h"
#include "ringct/bulletproofs_plus_internal.h"
#include "ringct/rctOps.h"
#include "ringct/scalar_ops.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "bulletproof_plus"

namespace rct {

using namespace bpp;

namespace {

bool refuse(const char* why) {
  MERROR(why);
  return false;
}

using bulletproof_common::is_zero;
using bulletproof_common::MAX_ROUNDS_GUARD;
using bulletproof_common::RESERVED_INVERSES_PER_PROOF;

// 8*s as a 256-bit integer, not reduced modulo l (s is reduced, below l < 2^253). The
// proof's points must be multiplied by 8 before they are weighed; Pippenger multiplies
// by the whole integer, so the term (8s, P) adds s*(8P) for every point P, its
// small-order part included, and saves three doublings per point.
key times_eight(const key& s) {
  key out;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned v = (unsigned(s.bytes[i]) << 3) | carry;
    out.bytes[i] = static_cast<unsigned char>(v);
    carry = v >> 8;
  }
  return out;
}

struct plus_proof_challenges {
  key y, z, e;
  keyV challenges;
  std::size_t logM;
  std::size_t inverse_start;
  std::size_t first_point;  // of the proof's points in the batch's list
};

// The products over the last FOLDED_ROUNDS rounds take 2^FOLDED_ROUNDS constants per
// generator side, those over the other rounds a table of 2^(rounds - FOLDED_ROUNDS):
// three rounds keep both small for the 6 to 10 rounds a proof has.
constexpr std::size_t FOLDED_ROUNDS = 3;
constexpr std::size_t FOLDED = std::size_t(1) << FOLDED_ROUNDS;
static_assert(maxN % FOLDED == 0, "an amount's bits fill whole runs of folded entries");

// What one proof adds to the generators' scalars: with P[i] the product of the round
// challenges by the bits of i (challenge_products), MN = 2^rounds and i below MN,
//   Gi[i] += g * y^-i * P[i]
//   Hi[i] += h * P[MN-1-i] + d0 * (z^2 * y^-64)^j * (2 * y^-1)^k   for i = 64j + k.
struct generator_share {
  std::size_t rounds;
  const key* challenges;
  const key* inverses;  // of the challenges
  key yinv, g, h, d0, z2;
};

// Each index i = 8u + b splits into the table entry u of the first rounds and the
// constant b of the folded ones, so every share is one product of an entry and a
// constant, summed exactly: P[i] = Q[u] * P_low[b], and with y^-8u folded into the
// table's challenges (bit t of u stands for y^-(8 * 2^t)) the G side reads
// Q_y[u] * (g * y^-b * P_low[b]). The bits' part of Hi[i] splits the same way:
// (d0 * (z^2 * y^-64)^j * (2 * y^-1)^(8a)) * (2 * y^-1)^b for k = 8a + b.
void add_generator_shares(const generator_share& s, sc_wide* Gi_sums, sc_wide* Hi_sums) {
  const std::size_t high = s.rounds - FOLDED_ROUNDS, entries = std::size_t(1) << high;
  // yinv_pow2[t] = y^-(2^t), up to the 64 bits of an amount.
  keyV yinv_pow2(std::max(s.rounds, logN) + 1);
  yinv_pow2[0] = s.yinv;
  for (std::size_t t = 1; t < yinv_pow2.size(); ++t) yinv_pow2[t] = sc::mul(yinv_pow2[t - 1], yinv_pow2[t - 1]);

  const keyV Q = bulletproof_common::challenge_products(s.challenges, s.inverses, high);
  keyV with_y(high);
  for (std::size_t j = 0; j < high; ++j) with_y[j] = sc::mul(s.challenges[j], yinv_pow2[s.rounds - 1 - j]);
  const keyV Q_y = bulletproof_common::challenge_products(with_y.data(), s.inverses, high);
  const keyV P_low = bulletproof_common::challenge_products(s.challenges + high, s.inverses + high, FOLDED_ROUNDS);

  const key two_yinv = sc::add(s.yinv, s.yinv);
  key G_low[FOLDED], H_low[FOLDED], bit_low[FOLDED];
  key yinv_b = identityKey;  // y^-b
  bit_low[0] = identityKey;  // (2 * y^-1)^b
  for (std::size_t b = 0; b < FOLDED; ++b) {
    if (b > 0) yinv_b = sc::mul(yinv_b, s.yinv), bit_low[b] = sc::mul(bit_low[b - 1], two_yinv);
    G_low[b] = sc::mul(sc::mul(s.g, P_low[b]), yinv_b);
    H_low[b] = sc::mul(s.h, P_low[FOLDED - 1 - b]);
  }
  const key bit_step = sc::mul(bit_low[FOLDED - 1], two_yinv);  // (2 * y^-1)^8
  const key next_amount = sc::mul(s.z2, yinv_pow2[logN]);
  key amount_start = s.d0, bit_high = s.d0;
  for (std::size_t u = 0; u < entries; ++u) {
    if (u > 0 && u % (maxN / FOLDED) == 0)
      bit_high = amount_start = sc::mul(amount_start, next_amount);
    else if (u > 0)
      bit_high = sc::mul(bit_high, bit_step);
    const key& g_entry = Q_y[u];
    const key& h_entry = Q[entries - 1 - u];  // MN-1-i = 8(entries-1-u) + (7-b)
    for (std::size_t b = 0; b < FOLDED; ++b) {
      const std::size_t i = u * FOLDED + b;
      sc_wide_muladd(&Gi_sums[i], G_low[b].bytes, g_entry.bytes);
      sc_wide_muladd2(&Hi_sums[i], H_low[b].bytes, h_entry.bytes, bit_high.bytes, bit_low[b].bytes);
    }
  }
}

// What the first pass gathers over the batch: each proof's challenges, the values to
// invert (each proof's round challenges, then its y), every point to decode, and the
// sizes the second pass reserves for.
struct plus_batch_challenges {
  std::vector<plus_proof_challenges> records;
  keyV to_invert;
  // Every point of the batch, proof by proof: V, L, R, then A1, B, A.
  keyV encoded;
  std::size_t Lmax = 0, max_logM = 0, commitments = 0;
};

// The scalars and shapes of every proof, before any hashing; false refuses the batch.
bool check_plus_shapes(const std::vector<const BulletproofPlus*>& proofs, std::size_t& Lmax) {
  for (const BulletproofPlus* p : proofs) {
    const BulletproofPlus& proof = *p;
    if (sc_check(proof.r1.bytes) != 0 || sc_check(proof.s1.bytes) != 0 || sc_check(proof.d1.bytes) != 0)
      return refuse("Input scalar not in range");
    if (const char* error = bulletproof_common::proof_shape_error(proof.V.size(), proof.L.size(), proof.R.size()))
      return refuse(error);
    if (proof.L.size() != bulletproof_padding_log(proof.V.size()) + logN)
      return refuse("Proof is not the expected size");
    Lmax = std::max(Lmax, proof.L.size());
  }
  return true;
}

// One proof's recomputed challenges, each refused at the point where its prover would
// have drawn it, and its values to invert and points to decode.
bool gather_plus_challenges(const BulletproofPlus& proof, proof_transcript& t, plus_batch_challenges& batch) {
  plus_proof_challenges record;
  record.y = t.y;
  if (is_zero(record.y)) return refuse("y == 0");
  record.z = t.z;
  if (is_zero(record.z)) return refuse("z == 0");

  record.logM = bulletproof_padding_log(proof.V.size());
  batch.max_logM = std::max(batch.max_logM, record.logM);
  batch.commitments += proof.V.size();

  record.challenges = std::move(t.challenges);
  for (const key& challenge : record.challenges)
    if (is_zero(challenge)) return refuse("challenges[j] == 0");
  record.e = t.e;
  if (is_zero(record.e)) return refuse("e == 0");

  record.inverse_start = batch.to_invert.size();
  batch.to_invert.insert(batch.to_invert.end(), record.challenges.begin(), record.challenges.end());
  batch.to_invert.push_back(record.y);
  record.first_point = batch.encoded.size();
  batch.encoded.insert(batch.encoded.end(), proof.V.begin(), proof.V.end());
  batch.encoded.insert(batch.encoded.end(), proof.L.begin(), proof.L.end());
  batch.encoded.insert(batch.encoded.end(), proof.R.begin(), proof.R.end());
  batch.encoded.insert(batch.encoded.end(), {proof.A1, proof.B, proof.A});
  batch.records.push_back(std::move(record));
  return true;
}

// The batch's single multi-exponentiation, built up proof by proof.
struct plus_batch_terms {
  std::vector<MultiexpData> terms;
  // The generators' scalars as exact sums over the batch, reduced once at the end.
  std::vector<sc_wide> Gi_sums, Hi_sums;
  key G_scalar = zeroKey, H_scalar = zeroKey;
  // Each proof's e^2*z*w, summed by proof size.
  keyV e2zw_by_logM;
};

// The powers of one proof's challenges its terms use.
struct plus_proof_powers {
  key y_MN;   // y^MN
  key y_MN1;  // y^(MN+1)
  key e2, z2;
};

plus_proof_powers plus_powers_of(const plus_proof_challenges& record, std::size_t rounds) {
  plus_proof_powers pw;
  pw.y_MN = record.y;
  for (std::size_t i = 0; i < rounds; ++i) pw.y_MN = sc::mul(pw.y_MN, pw.y_MN);
  pw.y_MN1 = sc::mul(pw.y_MN, record.y);
  pw.e2 = sc::mul(record.e, record.e);
  pw.z2 = sc::mul(record.z, record.z);
  return pw;
}

// The terms of the commitments V, of A1, B and A, and the proof's shares of G and H,
// all weighted by w; returns -w*e^2, which weighs L and R too.
key add_plus_point_terms(const BulletproofPlus& proof, const plus_proof_challenges& record, std::size_t M,
                         std::size_t MN, const key& w, const plus_proof_powers& pw, const ge_p3* V, const ge_p3* A1_B_A,
                         plus_batch_terms& sums) {
  const key& y = record.y;
  const key& z = record.z;
  const key& e = record.e;
  const key sum_d = sc::mul(two64_minus_one, sum_of_even_powers(z, 2 * M));
  // y + y^2 + ... + y^MN.
  const key sum_y = sc::mul(y, bulletproof_common::geometric_sum(y, MN));

  // The commitments: -e^2 * y^(MN+1) * w * z^(2(j+1)).
  key commitment_scalar = sc::neg(sc::mul(sc::mul(pw.e2, pw.y_MN1), w));
  for (std::size_t j = 0; j < proof.V.size(); ++j) {
    commitment_scalar = sc::mul(commitment_scalar, pw.z2);
    sums.terms.emplace_back(times_eight(commitment_scalar), V[j]);
  }

  const key minus_w = sc::neg(w);
  const key minus_w_e2 = sc::mul(minus_w, pw.e2);
  sums.terms.emplace_back(times_eight(minus_w), A1_B_A[1]);
  sums.terms.emplace_back(times_eight(sc::mul(minus_w, e)), A1_B_A[0]);
  sums.terms.emplace_back(times_eight(minus_w_e2), A1_B_A[2]);

  sums.G_scalar = sc::muladd(w, proof.d1, sums.G_scalar);
  const key z_part = sc::add(sc::mul(sc::sub(pw.z2, z), sum_y), sc::mul(sc::mul(pw.y_MN1, z), sum_d));
  const key h_part = sc::add(sc::mul(pw.e2, z_part), sc::mul(sc::mul(proof.r1, y), proof.s1));
  sums.H_scalar = sc::muladd(w, h_part, sums.H_scalar);
  return minus_w_e2;
}

// The second pass over one proof: its equation, weighted by a fresh random nonzero
// scalar, added to the batch's terms; false refuses the batch.
bool add_plus_proof_terms(const BulletproofPlus& proof, const plus_proof_challenges& record, const keyV& inverses,
                          const std::vector<ge_p3>& points, plus_batch_terms& sums) {
  const std::size_t M = std::size_t(1) << record.logM;
  const std::size_t MN = maxN * M;
  const std::size_t rounds = record.logM + logN;
  if (proof.L.size() != rounds) return refuse("Proof is not the expected size");

  key w;
  do {
    w = skGen();
  } while (is_zero(w));

  const ge_p3* V = &points[record.first_point];
  const ge_p3* L = V + proof.V.size();
  const ge_p3* R = L + rounds;

  const plus_proof_powers pw = plus_powers_of(record, rounds);
  const key minus_w_e2 = add_plus_point_terms(proof, record, M, MN, w, pw, V, R + rounds, sums);

  if (rounds == 0) return refuse("Zero rounds");
  const key& yinv = inverses[record.inverse_start + rounds];
  const key* chinv = &inverses[record.inverse_start];
  const keyV& challenges = record.challenges;
  const key& e = record.e;

  // Gi[i] weighs e*r1*w*y^-i*P[i] + e^2*z*w, Hi[i] weighs
  // e*s1*w*P[MN-1-i] - e^2*z*w - e^2*w*y^(MN-i)*d[i] with d[64j + k] = z^(2(j+1))*2^k.
  // The e^2*z*w parts are the same for every i: summed by proof size, added below.
  sums.e2zw_by_logM[record.logM] = sc::add(sums.e2zw_by_logM[record.logM], sc::mul(sc::mul(pw.e2, record.z), w));
  const generator_share share{rounds,
                              challenges.data(),
                              chinv,
                              yinv,
                              sc::mul(sc::mul(e, proof.r1), w),
                              sc::mul(sc::mul(e, proof.s1), w),
                              sc::mul(sc::neg(sc::mul(sc::mul(pw.e2, w), pw.y_MN)), pw.z2),
                              pw.z2};
  add_generator_shares(share, sums.Gi_sums.data(), sums.Hi_sums.data());

  for (std::size_t j = 0; j < rounds; ++j) {
    sums.terms.emplace_back(times_eight(sc::mul(sc::mul(challenges[j], challenges[j]), minus_w_e2)), L[j]);
    sums.terms.emplace_back(times_eight(sc::mul(sc::mul(chinv[j], chinv[j]), minus_w_e2)), R[j]);
  }
  return true;
}

// Each proof's e^2*z*w joins Gi[i] and leaves Hi[i] for every i below its MN: from
// the largest size down, the sum over the sizes that reach i. Then each sum reduced.
void reduce_plus_generator_sums(plus_batch_terms& sums, std::size_t max_logM, std::size_t MNmax, keyV& Gi_scalars,
                                keyV& Hi_scalars) {
  key e2zw_reaching = zeroKey;
  for (std::size_t logM = max_logM + 1; logM-- > 0;) {
    e2zw_reaching = sc::add(e2zw_reaching, sums.e2zw_by_logM[logM]);
    const key minus_e2zw_reaching = sc::neg(e2zw_reaching);
    // An empty batch has a single generator pair (and no shares to add).
    const std::size_t begin = logM == 0 ? 0 : (maxN << logM) / 2, end = std::min(maxN << logM, MNmax);
    for (std::size_t i = begin; i < end; ++i) {
      sc_wide_add(&sums.Gi_sums[i], e2zw_reaching.bytes);
      sc_wide_add(&sums.Hi_sums[i], minus_e2zw_reaching.bytes);
      sc_wide_reduce(Gi_scalars[i].bytes, &sums.Gi_sums[i]);
      sc_wide_reduce(Hi_scalars[i].bytes, &sums.Hi_sums[i]);
    }
  }
}

}  // namespace

bool bulletproof_plus_VERIFY(const std::vector<const BulletproofPlus*>& proofs) {
  init_exponents();

  plus_batch_challenges batch;
  batch.records.reserve(proofs.size());
  batch.to_invert.reserve(RESERVED_INVERSES_PER_PROOF * proofs.size());
  if (!check_plus_shapes(proofs, batch.Lmax)) return false;

  // Every challenge, recomputed from the proof bytes, the batch's hashes of each
  // transcript step together.
  std::vector<proof_transcript> transcripts = transcripts_of(proofs);
  for (std::size_t p = 0; p < proofs.size(); ++p)
    if (!gather_plus_challenges(*proofs[p], transcripts[p], batch)) return false;

  if (batch.Lmax >= MAX_ROUNDS_GUARD) return refuse("At least one proof is too large");
  const std::size_t MNmax = std::size_t(1) << batch.Lmax;

  plus_batch_terms sums;
  sums.terms.reserve(batch.commitments + 2 * MNmax + proofs.size() * (2 * batch.max_logM + 15));
  sums.terms.resize(2 * MNmax);
  sums.Gi_sums.resize(MNmax);
  sums.Hi_sums.resize(MNmax);
  for (sc_wide& s : sums.Gi_sums) sc_wide_0(&s);
  for (sc_wide& s : sums.Hi_sums) sc_wide_0(&s);
  sums.e2zw_by_logM.assign(batch.max_logM + 1, zeroKey);

  const keyV inverses = invert(batch.to_invert);
  // All decoded in one call; the first that does not decode, in the order above, refuses
  // the batch. Their terms weigh them by 8 times their scalars (times_eight).
  const std::vector<ge_p3> points = decodePoints(batch.encoded);

  for (std::size_t p = 0; p < proofs.size(); ++p)
    if (!add_plus_proof_terms(*proofs[p], batch.records[p], inverses, points, sums)) return false;

  keyV Gi_scalars(MNmax), Hi_scalars(MNmax);
  reduce_plus_generator_sums(sums, batch.max_logM, MNmax, Gi_scalars, Hi_scalars);

  const key result = bulletproof_common::batch_sum(sums.terms, Gi_scalars, Hi_scalars, Gi_p3, Hi_p3, sums.G_scalar,
                                                   sums.H_scalar, generator_tables());
  if (crypto_verify_32(result.bytes, identityKey.bytes) != 0) return refuse("Verification failure");
  return true;
}

bool bulletproof_plus_VERIFY(const std::vector<BulletproofPlus>& proofs) {
  return bulletproof_plus_VERIFY(bulletproof_common::pointers_to(proofs));
}

bool bulletproof_plus_VERIFY(const BulletproofPlus& proof) {
  return bulletproof_plus_VERIFY(std::vector<const BulletproofPlus*>{&proof});
}

}  // namespace rct
