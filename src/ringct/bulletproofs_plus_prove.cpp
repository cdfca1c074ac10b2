// Bulletproof+ proving.
//
// The amounts, padded with zeros to M (a power of two), are decomposed into MN = 64*M
// bits aL (and aR = aL - 1). A commits to the bit vectors; the challenges y and z turn
// the range statement into one weighted inner product <a', b'>_y with
// a' = aL - z and b' = aR + z + d*y^(MN-k), d[64j+i] = z^(2(j+1))*2^i. Each round halves
// a', b' and the generators, committing to the cross terms in L and R; the last round
// leaves single scalars, proven by A1, B and the responses r1, s1, d1. Every challenge
// comes from the transcript, so a challenge of zero (negligibly rare) restarts the
// construction with fresh randomness.
//
// The bits, masks and every random scalar are secrets: they live in locked pages and
// are wiped when the call ends.
#include "ringct/bulletproofs_plus.h"

#include <stdexcept>

#include "memwipe.h"
#include "log/misc_log_ex.h"
#include "ringct/bulletproofs_plus_internal.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_secrets.h"
#include "ringct/scalar_ops.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "bulletproof_plus"

namespace rct {

using namespace bpp;

namespace {

[[noreturn]] void fail(const char* what) {
  MERROR(what);
  throw std::runtime_error(what);
}

using bulletproof_common::is_zero;

// Scalars of one attempt that must not outlive it.
struct attempt_secrets {
  secret_scalar alpha, alpha1, r, s, delta, eta;
};

// A challenge of zero cannot be used: logs it and tells the caller to start again.
bool plus_challenge_usable(const key& challenge, const char* retry_line) {
  if (!is_zero(challenge)) return true;
  MINFO(retry_line);
  return false;
}

// A = aL*Gi + aR*Hi + alpha*G over 8, with alpha fresh.
key commit_plus_bits(const bulletproof_common::amount_bits& bits, std::size_t MN, secret_scalar& alpha) {
  skGen(alpha);
  std::vector<MultiexpData> terms;
  terms.reserve(2 * MN);
  for (std::size_t k = 0; k < MN; ++k) {
    terms.emplace_back(bits.aL8[k], Gi_p3[k]);
    terms.emplace_back(bits.aR8[k], Hi_p3[k]);
  }
  const key A = addKeys(multiexp_dispatch(terms, 2 * MN), scalarmultBase(sc::mul(alpha, invEightKey)));
  // The bits are secret; the terms held them.
  for (MultiexpData& term : terms) memwipe(&term.scalar, sizeof(term.scalar));
  return A;
}

// 1, x, ..., x^(n-1).
keyV powers_from_one(const key& x, std::size_t n) {
  keyV powers(n);
  powers[0] = identityKey;
  for (std::size_t k = 1; k < n; ++k) powers[k] = sc::mul(powers[k - 1], x);
  return powers;
}

// alpha1 = alpha + sum of y^(MN+1) * z^(2(j+1)) * gamma[j]: the commitments' masks.
void fold_masks_into_alpha1(const keyV& gamma, std::size_t m, const key& z2, const keyV& y_powers, std::size_t MN,
                            attempt_secrets& secret) {
  secret.alpha1 = secret.alpha;
  key t = identityKey;
  for (std::size_t j = 0; j < m; ++j) {
    t = sc::mul(t, z2);
    const key weight = sc::mul(y_powers[MN + 1], t);
    sc_muladd(secret.alpha1.bytes, weight.bytes, gamma[j].bytes, secret.alpha1.bytes);
  }
}

// The rounds: each halves a', b' (in place, in their first entries) and the generators,
// committing to the cross terms in L and R, and folds its masks into alpha1; false when
// a round's challenge came out as zero.
bool prove_plus_rounds(std::size_t MN, const key& y, const keyV& y_powers, const keyV& yinv_powers, key& transcript,
                       std::vector<ge_p3>& G_prime, std::vector<ge_p3>& H_prime, secret_keys& a_prime,
                       secret_keys& b_prime, secret_scalar& alpha1, keyV& L, keyV& R) {
  std::size_t n = MN;
  for (std::size_t round = 0; n > 1; ++round) {
    n /= 2;
    const key cL = weighted_inner_product(slice(a_prime.keys(), 0, n), slice(b_prime.keys(), n, 2 * n), y);
    secret_keys a_high(n);
    for (std::size_t i = 0; i < n; ++i) a_high[i] = sc::mul(a_prime[n + i], y_powers[n]);
    const key cR = weighted_inner_product(a_high.keys(), slice(b_prime.keys(), 0, n), y);

    secret_scalar dL, dR;
    skGen(dL);
    skGen(dR);
    L[round] = compute_LR(n, yinv_powers[n], G_prime, n, H_prime, 0, a_prime.keys(), 0, b_prime.keys(), n, cL, dL);
    R[round] = compute_LR(n, y_powers[n], G_prime, 0, H_prime, n, a_prime.keys(), n, b_prime.keys(), 0, cR, dR);

    const key w = transcript_update(transcript, L[round], R[round]);
    if (!plus_challenge_usable(w, "challenge is 0, trying again")) return false;
    const key winv = invert(w);
    hadamard_fold(G_prime, winv, sc::mul(w, yinv_powers[n]));
    hadamard_fold(H_prime, w, winv);

    const key winv_yn = sc::mul(winv, y_powers[n]);
    for (std::size_t i = 0; i < n; ++i) {
      a_prime[i] = sc::add(sc::mul(w, a_prime[i]), sc::mul(winv_yn, a_prime[n + i]));
      b_prime[i] = sc::add(sc::mul(winv, b_prime[i]), sc::mul(w, b_prime[n + i]));
    }
    const key w2 = sc::mul(w, w), winv2 = sc::mul(winv, winv);
    sc_muladd(alpha1.bytes, dL.bytes, w2.bytes, alpha1.bytes);
    sc_muladd(alpha1.bytes, dR.bytes, winv2.bytes, alpha1.bytes);
  }
  return true;
}

// A1 and B, from the fresh r, s, delta and eta, prove the last round's single scalars
// a' and b' against the folded generators G' and H'.
void commit_last_round(const key& y, const key& a, const key& b, const ge_p3& G_last, const ge_p3& H_last,
                       attempt_secrets& secret, key& A1, key& B) {
  skGen(secret.r);
  skGen(secret.s);
  skGen(secret.delta);
  skGen(secret.eta);
  const key ry = sc::mul(secret.r, y);
  std::vector<MultiexpData> final_terms;
  final_terms.reserve(4);
  final_terms.emplace_back(sc::mul(secret.r, invEightKey), G_last);
  final_terms.emplace_back(sc::mul(secret.s, invEightKey), H_last);
  final_terms.emplace_back(sc::mul(secret.delta, invEightKey), rct::G);
  const key cross = sc::add(sc::mul(ry, b), sc::mul(sc::mul(secret.s, y), a));
  final_terms.emplace_back(sc::mul(cross, invEightKey), rct::H);
  A1 = multiexp_dispatch(final_terms, 0);
  for (MultiexpData& term : final_terms) memwipe(&term.scalar, sizeof(term.scalar));

  addKeys2(B, sc::mul(secret.eta, invEightKey), sc::mul(sc::mul(ry, secret.s), invEightKey), rct::H);
}

// One construction from fixed commitments and bits; false when a challenge came out as
// zero and the caller must start again.
bool attempt(const keyV& V, const keyV& gamma, std::size_t m, std::size_t M, const bulletproof_common::amount_bits& bits,
             BulletproofPlus& proof) {
  const std::size_t MN = maxN * M;
  const std::size_t rounds = bulletproof_rounds(M);
  attempt_secrets secret;

  key transcript = initial_transcript;
  transcript_update(transcript, hash_to_scalar(V));

  const key A = commit_plus_bits(bits, MN, secret.alpha);

  const key y = transcript_update(transcript, A);
  if (!plus_challenge_usable(y, "y is 0, trying again")) return false;
  const key z = hash_to_scalar(y);
  transcript = z;
  if (!plus_challenge_usable(z, "z is 0, trying again")) return false;

  const key z2 = sc::mul(z, z);
  const keyV d = amount_bit_weights(z2, M);
  const keyV y_powers = powers_from_one(y, MN + 2);

  // a' and b' keep their full length; the rounds use the first n entries.
  secret_keys a_prime(MN), b_prime(MN);
  for (std::size_t k = 0; k < MN; ++k) {
    a_prime[k] = sc::sub(bits.aL[k], z);
    b_prime[k] = sc::add(sc::add(bits.aR[k], z), sc::mul(d[k], y_powers[MN - k]));
  }
  fold_masks_into_alpha1(gamma, m, z2, y_powers, MN, secret);

  const keyV yinv_powers = powers_from_one(invert(y), MN);
  std::vector<ge_p3> G_prime(Gi_p3, Gi_p3 + MN);
  std::vector<ge_p3> H_prime(Hi_p3, Hi_p3 + MN);
  keyV L(rounds), R(rounds);
  if (!prove_plus_rounds(MN, y, y_powers, yinv_powers, transcript, G_prime, H_prime, a_prime, b_prime,
                         secret.alpha1, L, R))
    return false;

  key A1, B;
  commit_last_round(y, a_prime[0], b_prime[0], G_prime[0], H_prime[0], secret, A1, B);

  const key e = transcript_update(transcript, A1, B);
  if (!plus_challenge_usable(e, "e is 0, trying again")) return false;
  const key r1 = sc::muladd(a_prime[0], e, secret.r);
  const key s1 = sc::muladd(b_prime[0], e, secret.s);
  key d1 = sc::muladd(secret.delta, e, secret.eta);
  d1 = sc::muladd(secret.alpha1, sc::mul(e, e), d1);
  proof = BulletproofPlus(V, A, A1, B, r1, s1, d1, L, R);
  return true;
}

}  // namespace

BulletproofPlus bulletproof_plus_PROVE(const keyV& sv, const keyV& gamma) {
  if (const char* error = bulletproof_common::prover_input_error(sv, gamma)) fail(error);
  init_exponents();
  if (sv.size() > maxM) fail("sv/gamma are too large");
  const std::size_t M = bulletproof_padded_amounts(sv.size());
  const keyV V = bulletproof_common::commitments_over_8(sv, gamma);
  const bulletproof_common::amount_bits bits(sv, M);
  BulletproofPlus proof;
  while (!attempt(V, gamma, sv.size(), M, bits, proof)) {
  }
  return proof;
}

BulletproofPlus bulletproof_plus_PROVE(const std::vector<std::uint64_t>& v, const keyV& gamma) {
  if (v.size() != gamma.size()) fail("Incompatible sizes of v and gamma");
  secret_keys sv(v.size());
  bulletproof_common::amount_keys(sv, v);
  return bulletproof_plus_PROVE(sv.keys(), gamma);
}

BulletproofPlus bulletproof_plus_PROVE(const key& v, const key& gamma) {
  return bulletproof_plus_PROVE(keyV{v}, keyV{gamma});
}

BulletproofPlus bulletproof_plus_PROVE(std::uint64_t v, const key& gamma) {
  return bulletproof_plus_PROVE(std::vector<std::uint64_t>{v}, keyV{gamma});
}

}  // namespace rct
