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

#include "misc_log_ex.h"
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

}  // namespace

bool bulletproof_plus_VERIFY(const std::vector<const BulletproofPlus*>& proofs) {
  init_exponents();

  std::vector<plus_proof_challenges> records;
  records.reserve(proofs.size());
  keyV to_invert;
  to_invert.reserve(RESERVED_INVERSES_PER_PROOF * proofs.size());
  // Every point of the batch, proof by proof: V, L, R, then A1, B, A.
  keyV encoded;
  std::size_t Lmax = 0, max_logM = 0, commitments = 0;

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

  // Every challenge, recomputed from the proof bytes; each is refused below at the point
  // where its prover would have drawn it.
  std::vector<proof_transcript> transcripts = transcripts_of(proofs);
  for (std::size_t p = 0; p < proofs.size(); ++p) {
    const BulletproofPlus& proof = *proofs[p];
    proof_transcript& t = transcripts[p];
    plus_proof_challenges record;
    record.y = t.y;
    if (is_zero(record.y)) return refuse("y == 0");
    record.z = t.z;
    if (is_zero(record.z)) return refuse("z == 0");

    record.logM = bulletproof_padding_log(proof.V.size());
    max_logM = std::max(max_logM, record.logM);
    commitments += proof.V.size();

    record.challenges = std::move(t.challenges);
    for (const key& challenge : record.challenges)
      if (is_zero(challenge)) return refuse("challenges[j] == 0");
    record.e = t.e;
    if (is_zero(record.e)) return refuse("e == 0");

    record.inverse_start = to_invert.size();
    to_invert.insert(to_invert.end(), record.challenges.begin(), record.challenges.end());
    to_invert.push_back(record.y);
    record.first_point = encoded.size();
    encoded.insert(encoded.end(), proof.V.begin(), proof.V.end());
    encoded.insert(encoded.end(), proof.L.begin(), proof.L.end());
    encoded.insert(encoded.end(), proof.R.begin(), proof.R.end());
    encoded.insert(encoded.end(), {proof.A1, proof.B, proof.A});
    records.push_back(std::move(record));
  }

  if (Lmax >= MAX_ROUNDS_GUARD) return refuse("At least one proof is too large");
  const std::size_t MNmax = std::size_t(1) << Lmax;

  std::vector<MultiexpData> terms;
  terms.reserve(commitments + 2 * MNmax + proofs.size() * (2 * max_logM + 15));
  terms.resize(2 * MNmax);
  // The generators' scalars as exact sums over the batch, reduced once at the end.
  std::vector<sc_wide> Gi_sums(MNmax), Hi_sums(MNmax);
  for (sc_wide& s : Gi_sums) sc_wide_0(&s);
  for (sc_wide& s : Hi_sums) sc_wide_0(&s);
  key G_scalar = zeroKey, H_scalar = zeroKey;
  keyV e2zw_by_logM(max_logM + 1, zeroKey);

  const keyV inverses = invert(to_invert);
  // All decoded in one call; the first that does not decode, in the order above, refuses
  // the batch. Their terms weigh them by 8 times their scalars (times_eight).
  const std::vector<ge_p3> points = decodePoints(encoded);

  for (std::size_t p = 0; p < proofs.size(); ++p) {
    const BulletproofPlus& proof = *proofs[p];
    const plus_proof_challenges& record = records[p];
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
    const ge_p3 &A1 = R[rounds], &B = R[rounds + 1], &A = R[rounds + 2];

    const key& y = record.y;
    const key& z = record.z;
    const key& e = record.e;
    key y_MN = y;
    for (std::size_t i = 0; i < rounds; ++i) y_MN = sc::mul(y_MN, y_MN);
    const key y_MN1 = sc::mul(y_MN, y);
    const key e2 = sc::mul(e, e);
    const key z2 = sc::mul(z, z);

    const key sum_d = sc::mul(two64_minus_one, sum_of_even_powers(z, 2 * M));
    // y + y^2 + ... + y^MN.
    const key sum_y = sc::mul(y, bulletproof_common::geometric_sum(y, MN));

    // The commitments: -e^2 * y^(MN+1) * w * z^(2(j+1)).
    key commitment_scalar = sc::neg(sc::mul(sc::mul(e2, y_MN1), w));
    for (std::size_t j = 0; j < proof.V.size(); ++j) {
      commitment_scalar = sc::mul(commitment_scalar, z2);
      terms.emplace_back(times_eight(commitment_scalar), V[j]);
    }

    const key minus_w = sc::neg(w);
    const key minus_w_e2 = sc::mul(minus_w, e2);
    terms.emplace_back(times_eight(minus_w), B);
    terms.emplace_back(times_eight(sc::mul(minus_w, e)), A1);
    terms.emplace_back(times_eight(minus_w_e2), A);

    G_scalar = sc::muladd(w, proof.d1, G_scalar);
    const key z_part = sc::add(sc::mul(sc::sub(z2, z), sum_y), sc::mul(sc::mul(y_MN1, z), sum_d));
    const key h_part = sc::add(sc::mul(e2, z_part), sc::mul(sc::mul(proof.r1, y), proof.s1));
    H_scalar = sc::muladd(w, h_part, H_scalar);

    if (rounds == 0) return refuse("Zero rounds");
    const key& yinv = inverses[record.inverse_start + rounds];
    const key* chinv = &inverses[record.inverse_start];
    const keyV& challenges = record.challenges;

    // Gi[i] weighs e*r1*w*y^-i*P[i] + e^2*z*w, Hi[i] weighs
    // e*s1*w*P[MN-1-i] - e^2*z*w - e^2*w*y^(MN-i)*d[i] with d[64j + k] = z^(2(j+1))*2^k.
    // The e^2*z*w parts are the same for every i: summed by proof size, added below.
    e2zw_by_logM[record.logM] = sc::add(e2zw_by_logM[record.logM], sc::mul(sc::mul(e2, z), w));
    const generator_share share{rounds,
                                challenges.data(),
                                chinv,
                                yinv,
                                sc::mul(sc::mul(e, proof.r1), w),
                                sc::mul(sc::mul(e, proof.s1), w),
                                sc::mul(sc::neg(sc::mul(sc::mul(e2, w), y_MN)), z2),
                                z2};
    add_generator_shares(share, Gi_sums.data(), Hi_sums.data());

    for (std::size_t j = 0; j < rounds; ++j) {
      terms.emplace_back(times_eight(sc::mul(sc::mul(challenges[j], challenges[j]), minus_w_e2)), L[j]);
      terms.emplace_back(times_eight(sc::mul(sc::mul(chinv[j], chinv[j]), minus_w_e2)), R[j]);
    }
  }

  // Each proof's e^2*z*w joins Gi[i] and leaves Hi[i] for every i below its MN: from
  // the largest size down, the sum over the sizes that reach i. Then each sum reduced.
  key e2zw_reaching = zeroKey;
  keyV Gi_scalars(MNmax), Hi_scalars(MNmax);
  for (std::size_t logM = max_logM + 1; logM-- > 0;) {
    e2zw_reaching = sc::add(e2zw_reaching, e2zw_by_logM[logM]);
    const key minus_e2zw_reaching = sc::neg(e2zw_reaching);
    // An empty batch has a single generator pair (and no shares to add).
    const std::size_t begin = logM == 0 ? 0 : (maxN << logM) / 2, end = std::min(maxN << logM, MNmax);
    for (std::size_t i = begin; i < end; ++i) {
      sc_wide_add(&Gi_sums[i], e2zw_reaching.bytes);
      sc_wide_add(&Hi_sums[i], minus_e2zw_reaching.bytes);
      sc_wide_reduce(Gi_scalars[i].bytes, &Gi_sums[i]);
      sc_wide_reduce(Hi_scalars[i].bytes, &Hi_sums[i]);
    }
  }

  const key result = bulletproof_common::batch_sum(terms, Gi_scalars, Hi_scalars, Gi_p3, Hi_p3, G_scalar, H_scalar,
                                                   generator_tables());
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
