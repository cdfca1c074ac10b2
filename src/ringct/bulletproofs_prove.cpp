// Bulletproof proving.
//
// The amounts, padded with zeros to M (a power of two), are decomposed into MN = 64*M
// bits aL (and aR = aL - 1). A commits to the bits and S to random blinding vectors;
// the challenges y and z turn the range statement into the inner product t(x) = <l(x),
// r(x)> of two degree-one vector polynomials, whose coefficients T1 and T2 commit to.
// After the challenge x the prover reveals taux, mu and t and proves <l, r> = t with the
// logarithmic inner-product argument: each round halves the vectors and the generators,
// committing to the cross terms in L and R. Every challenge comes from the transcript,
// so a challenge of zero (negligibly rare) restarts the construction with fresh
// randomness.
//
// The bits, masks and every random scalar are secrets: they live in locked pages and
// are wiped when the call ends.
#include "ringct/bulletproofs.h"

#include <stdexcept>

#include "common/perf_timer.h"
#include "log/misc_log_ex.h"
#include "ringct/bulletproofs_internal.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_secrets.h"
#include "ringct/scalar_ops.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "bulletproofs"

namespace rct {

using namespace bp;

namespace {

[[noreturn]] void fail(const char* what) {
  MERROR(what);
  throw std::runtime_error(what);
}

using bulletproof_common::is_zero;

// The inputs of every attempt: the commitments and the bits of the padded amounts.
struct statement {
  const keyV& V;
  const keyV& gamma;
  std::size_t m, M;
  const bulletproof_common::amount_bits& bits;
};

// Scalars of one attempt that must not outlive it.
struct attempt_secrets {
  secret_scalar alpha, rho, tau1, tau2;
};

// A challenge of zero cannot be used: logs it and tells the caller to start again.
bool bp_challenge_usable(const key& challenge, const char* retry_line) {
  if (!is_zero(challenge)) return true;
  MINFO(retry_line);
  return false;
}

// A = aL*Gi + aR*Hi + alpha*G, with alpha fresh (all over 8).
key commit_bits(const statement& st, secret_scalar& alpha) {
  skGen(alpha);
  return addKeys(vector_exponent(st.bits.aL8.keys(), st.bits.aR8.keys()), scalarmultBase(sc::mul(alpha, invEightKey)));
}

// S = sL*Gi + sR*Hi + rho*G over 8, with the masks sL, sR and rho fresh.
key commit_masks(secret_keys& sL, secret_keys& sR, secret_scalar& rho) {
  for (std::size_t k = 0; k < sL.keys().size(); ++k) {
    skGen(sL[k]);
    skGen(sR[k]);
  }
  skGen(rho);
  return scalarmultKey(addKeys(vector_exponent(sL.keys(), sR.keys()), scalarmultBase(rho)), invEightKey);
}

// l(x) = l0 + x*sL and r(x) = r0 + x*r1: fills l0, r0 and r1 and returns the powers of z
// they took.
keyV fill_vector_polynomials(const statement& st, const key& y, const key& z, const secret_keys& sR, secret_keys& l0,
                             secret_keys& r0, secret_keys& r1) {
  const std::size_t M = st.M;
  const std::size_t MN = maxN * M;
  for (std::size_t k = 0; k < MN; ++k) l0[k] = sc::sub(st.bits.aL[k], z);
  const keyV zpow = vector_powers(z, M + 2);
  const keyV y_powers = vector_powers(y, MN);
  for (std::size_t j = 0; j < M; ++j) {
    for (std::size_t i = 0; i < maxN; ++i) {
      const std::size_t k = j * maxN + i;
      if (j + 2 >= zpow.size()) fail("invalid zpow index");
      if (i >= twoN.size()) fail("invalid twoN index");
      const key d = sc::mul(zpow[j + 2], twoN[i]);
      r0[k] = sc::muladd(sc::add(st.bits.aR[k], z), y_powers[k], d);
      r1[k] = sc::mul(y_powers[k], sR[k]);
    }
  }
  return zpow;
}

// T = t*H + tau*G, over 8.
key commit_coefficient(const key& t, const key& tau) {
  const key t8 = sc::mul(t, invEightKey), tau8 = sc::mul(tau, invEightKey);
  ge_p3 point;
  ge_double_scalarmult_base_vartime_p3(&point, t8.bytes, &H_p3, tau8.bytes);
  key out;
  ge_p3_tobytes(out.bytes, &point);
  return out;
}

// taux = tau1*x + tau2*x^2 + the z^(j+2)-weighted sum of the commitments' masks.
key blinding_at_x(const statement& st, const keyV& zpow, const key& x, const attempt_secrets& secret) {
  key taux = sc::muladd(secret.tau1, x, sc::mul(secret.tau2, sc::mul(x, x)));
  for (std::size_t j = 0; j < st.m; ++j) {
    if (j + 2 >= zpow.size()) fail("invalid zpow index");
    taux = sc::muladd(zpow[j + 2], st.gamma[j], taux);
  }
  return taux;
}

// The inner-product argument on a' and b' (which the rounds fold in place, in their
// first entries) with L and R per round; false when a round's challenge came out as
// zero. `transcript` is the running hash, x_ip on entry.
bool prove_inner_product(std::size_t MN, const key& y, const key& x_ip, key& transcript, secret_keys& a_prime,
                         secret_keys& b_prime, keyV& L, keyV& R) {
  std::vector<ge_p3> G_prime(Gi_p3, Gi_p3 + MN);
  std::vector<ge_p3> H_prime(Hi_p3, Hi_p3 + MN);
  // The first round scales H by the powers of 1/y; the folds carry it on.
  const key yinv = invert(y);
  keyV scale(MN);
  scale[0] = identityKey;
  for (std::size_t k = 1; k < MN; ++k) scale[k] = sc::mul(scale[k - 1], yinv);
  const keyV* round_scale = &scale;

  std::size_t nprime = MN;
  for (std::size_t round = 0; nprime > 1; ++round) {
    nprime /= 2;
    const key cL = inner_product(slice(a_prime.keys(), 0, nprime), slice(b_prime.keys(), nprime, 2 * nprime));
    const key cR = inner_product(slice(a_prime.keys(), nprime, 2 * nprime), slice(b_prime.keys(), 0, nprime));
    const key cL_x = sc::mul(cL, x_ip), cR_x = sc::mul(cR, x_ip);
    L[round] = cross_vector_exponent8(nprime, G_prime, nprime, H_prime, 0, a_prime.keys(), 0, b_prime.keys(), nprime,
                                      round_scale, &H_p3, &cL_x);
    R[round] = cross_vector_exponent8(nprime, G_prime, 0, H_prime, nprime, a_prime.keys(), nprime, b_prime.keys(), 0,
                                      round_scale, &H_p3, &cR_x);

    const key w = hash_keys({transcript, L[round], R[round]});
    transcript = w;
    if (!bp_challenge_usable(w, "w[round] is 0, trying again")) return false;
    const key winv = invert(w);
    if (nprime > 1) {
      hadamard_fold(G_prime, nullptr, winv, w);
      hadamard_fold(H_prime, round_scale, w, winv);
    }
    for (std::size_t i = 0; i < nprime; ++i) {
      a_prime[i] = sc::add(sc::mul(w, a_prime[i]), sc::mul(winv, a_prime[nprime + i]));
      b_prime[i] = sc::add(sc::mul(winv, b_prime[i]), sc::mul(w, b_prime[nprime + i]));
    }
    round_scale = nullptr;
  }
  return true;
}

// One construction; false when a challenge came out as zero and the caller must start
// again.
bool attempt(const statement& st, Bulletproof& proof) {
  const std::size_t M = st.M;
  const std::size_t MN = maxN * M;
  const std::size_t rounds = bulletproof_rounds(M);
  attempt_secrets secret;

  key transcript = hash_to_scalar(st.V);

  const key A = commit_bits(st, secret.alpha);
  secret_keys sL(MN), sR(MN);
  const key S = commit_masks(sL, sR, secret.rho);

  const key y = hash_keys({transcript, A, S});
  transcript = y;
  if (!bp_challenge_usable(y, "y is 0, trying again")) return false;
  const key z = hash_to_scalar(y);
  transcript = z;
  if (!bp_challenge_usable(z, "z is 0, trying again")) return false;

  secret_keys l0(MN), r0(MN), r1(MN);
  const keyV zpow = fill_vector_polynomials(st, y, z, sR, l0, r0, r1);
  const key t1 =
      sc::add(inner_product(whole(l0.keys()), whole(r1.keys())), inner_product(whole(sL.keys()), whole(r0.keys())));
  const key t2 = inner_product(whole(sL.keys()), whole(r1.keys()));

  skGen(secret.tau1);
  skGen(secret.tau2);
  const key T1 = commit_coefficient(t1, secret.tau1);
  const key T2 = commit_coefficient(t2, secret.tau2);

  const key x = hash_keys({transcript, z, T1, T2});
  transcript = x;
  if (!bp_challenge_usable(x, "x is 0, trying again")) return false;

  const key taux = blinding_at_x(st, zpow, x, secret);
  const key mu = sc::muladd(x, secret.rho, secret.alpha);

  // a' and b' start as l and r and keep their full length; the rounds use the first
  // nprime entries.
  secret_keys a_prime(MN), b_prime(MN);
  for (std::size_t k = 0; k < MN; ++k) {
    a_prime[k] = sc::muladd(x, sL[k], l0[k]);
    b_prime[k] = sc::muladd(x, r1[k], r0[k]);
  }
  const key t = inner_product(whole(a_prime.keys()), whole(b_prime.keys()));

  const key x_ip = hash_keys({transcript, x, taux, mu, t});
  transcript = x_ip;
  if (!bp_challenge_usable(x_ip, "x_ip is 0, trying again")) return false;

  keyV L(rounds), R(rounds);
  if (!prove_inner_product(MN, y, x_ip, transcript, a_prime, b_prime, L, R)) return false;
  proof = Bulletproof(st.V, A, S, T1, T2, taux, mu, L, R, a_prime[0], b_prime[0], t);
  return true;
}

}  // namespace

Bulletproof bulletproof_PROVE(const keyV& sv, const keyV& gamma) {
  if (const char* error = bulletproof_common::prover_input_error(sv, gamma)) fail(error);
  init_exponents();
  tools::LoggingPerformanceTimer timer("PROVE", "perf.bulletproofs", 1000000);
  if (sv.size() > maxM) fail("sv/gamma are too large");
  const std::size_t M = bulletproof_padded_amounts(sv.size());
  const keyV V = bulletproof_common::commitments_over_8(sv, gamma);
  const bulletproof_common::amount_bits bits(sv, M);
  const statement st{V, gamma, sv.size(), M, bits};
  Bulletproof proof;
  while (!attempt(st, proof)) {
  }
  return proof;
}

Bulletproof bulletproof_PROVE(const std::vector<std::uint64_t>& v, const keyV& gamma) {
  if (v.size() != gamma.size()) fail("Incompatible sizes of v and gamma");
  secret_keys sv(v.size());
  bulletproof_common::amount_keys(sv, v);
  return bulletproof_PROVE(sv.keys(), gamma);
}

Bulletproof bulletproof_PROVE(std::uint64_t v, const key& gamma) {
  return bulletproof_PROVE(std::vector<std::uint64_t>{v}, keyV{gamma});
}

Bulletproof bulletproof_PROVE(const key& v, const key& gamma) { return bulletproof_PROVE(keyV{v}, keyV{gamma}); }

}  // namespace rct
