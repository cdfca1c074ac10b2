// CLSAG signing and verification. The two aggregation hashes and the round hash are the
// signature format:
//   mu_P = Hs("CLSAG_agg_0" | P[0..n) | C[0..n) | I | D | O)
//   mu_C = Hs("CLSAG_agg_1" | the same)
//   c    = Hs("CLSAG_round" | P[0..n) | C[0..n) | O | message | L | R)
// with each domain text padded with zeros to a 32-byte key and D as stored (divided by
// 8). A member's round uses L = s*G + mu_P*c*P + mu_C*c*Z and R = s*Hp(P) + mu_P*c*I +
// mu_C*c*(8*D), so both sides work with the undivided auxiliary image.
#include "ringct/rctSigs_clsag.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "common/perf_timer.h"
#include "crypto/crypto_ops.h"
#include "misc_log_ex.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_failures.h"
#include "ringct/rctSigs_secrets.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "ringct"

namespace rct {

namespace {

using sig_detail::encoded;
using sig_detail::fail;
using sig_detail::refuse;

// The 11 text bytes followed by 21 zero bytes, no terminator.
key domain_key(const char (&text)[12]) {
  key out = zeroKey;
  std::memcpy(out.bytes, text, 11);
  return out;
}

// The round list with every key but L and R in place; L and R go to the last two slots.
keyV round_list(const keyV& P, const keyV& C, const key& O, const key& message) {
  const std::size_t n = P.size();
  keyV list(2 * n + 5);
  list[0] = domain_key("CLSAG_round");
  for (std::size_t i = 0; i < n; ++i) {
    list[i + 1] = P[i];
    list[n + i + 1] = C[i];
  }
  list[2 * n + 1] = O;
  list[2 * n + 2] = message;
  return list;
}

// mu_P and mu_C over the ring, the two images and the pseudo output.
void aggregation(const keyV& P, const keyV& C, const key& I, const key& D, const key& O, key& mu_P, key& mu_C) {
  const std::size_t n = P.size();
  keyV list(2 * n + 4);
  for (std::size_t i = 0; i < n; ++i) {
    list[i + 1] = P[i];
    list[n + i + 1] = C[i];
  }
  list[2 * n + 1] = I;
  list[2 * n + 2] = D;
  list[2 * n + 3] = O;
  list[0] = domain_key("CLSAG_agg_0");
  mu_P = hash_to_scalar(list);
  list[0] = domain_key("CLSAG_agg_1");
  mu_C = hash_to_scalar(list);
}

// R = s*Hp(P) + c_p*I + c_c*D with the tables of I and D given.
void round_R(key& R, const key& s, const key& P, const key& c_p, const ge_dsmp I_table, const key& c_c,
             const ge_dsmp D_table) {
  ge_p3 hp;
  hash_to_p3(hp, P);
  ge_dsmp hp_table;
  ge_dsm_precomp(hp_table, &hp);
  addKeysTriple(R, s, hp_table, c_p, I_table, c_c, D_table);
}

bool verify(const key& message, const clsag& sig, const ctkeyV& pubs, const key& C_offset) {
  const std::size_t n = pubs.size();
  if (n < 1) return refuse("Empty pubs");
  if (sig.s.size() != n) return refuse("Signature scalar vector is the wrong size!");
  for (const key& s : sig.s)
    if (sc_check(s.bytes) != 0) return refuse("Bad signature scalar!");
  if (sc_check(sig.c1.bytes) != 0) return refuse("Bad signature commitment!");
  if (sig.I == identityKey) return refuse("Bad key image!");

  ge_p3 O;
  if (ge_frombytes_vartime(&O, C_offset.bytes) != 0) return refuse("point conv failed");
  ge_cached O_cached;
  ge_p3_to_cached(&O_cached, &O);

  key c = sig.c1;
  const key D8 = scalarmult8(sig.D);
  if (D8 == identityKey) return refuse("Bad auxiliary key image!");
  ge_dsmp I_table, D_table;
  precomp(I_table, sig.I);
  precomp(D_table, D8);

  keyV P(n), C(n);
  for (std::size_t i = 0; i < n; ++i) {
    P[i] = pubs[i].dest;
    C[i] = pubs[i].mask;
  }
  key mu_P, mu_C;
  aggregation(P, C, sig.I, sig.D, C_offset, mu_P, mu_C);
  keyV list = round_list(P, C, C_offset, message);

  for (std::size_t i = 0; i < n; ++i) {
    key c_p, c_c;
    sc_mul(c_p.bytes, mu_P.bytes, c.bytes);
    sc_mul(c_c.bytes, mu_C.bytes, c.bytes);
    ge_dsmp P_table;
    precomp(P_table, P[i]);
    ge_p3 member_C;
    if (ge_frombytes_vartime(&member_C, C[i].bytes) != 0) return refuse("point conv failed");
    ge_p1p1 diff;
    ge_sub(&diff, &member_C, &O_cached);
    ge_p3 Z;
    ge_p1p1_to_p3(&Z, &diff);
    ge_dsmp Z_table;
    ge_dsm_precomp(Z_table, &Z);
    addKeysTripleBase(list[2 * n + 3], sig.s[i], c_p, P_table, c_c, Z_table);
    round_R(list[2 * n + 4], sig.s[i], P[i], c_p, I_table, c_c, D_table);
    const key next = hash_to_scalar(list);
    if (next == zeroKey) return refuse("Bad signature hash");
    c = next;
  }
  key diff;
  sc_sub(diff.bytes, c.bytes, sig.c1.bytes);
  return sc_isnonzero(diff.bytes) == 0;
}

}  // namespace

clsag CLSAG_Gen(const key& message, const keyV& P, const key& p, const keyV& Z, const key& z, const keyV& C,
                const key& O, std::uint32_t l) {
  const std::size_t n = P.size();
  if (Z.size() != n || C.size() != n) fail("Signing and commitment key vector sizes must match!");
  if (l >= n) fail("Signing index out of range!");

  ge_p3 hp;
  hash_to_p3(hp, P[l]);
  const key H_l = encoded(hp);

  // The signer's nonce a with a*G and a*Hp(P[l]), and the two images.
  clsag sig;
  secret_scalar a;
  key aG, aH, D;
  skpkGen(a, aG);
  scalarmultKey(aH, H_l, a);
  scalarmultKey(sig.I, H_l, p);
  scalarmultKey(D, H_l, z);

  ge_dsmp I_table, D_table;
  precomp(I_table, sig.I);
  precomp(D_table, D);
  sig.D = scalarmultKey(D, invEightKey);

  key mu_P, mu_C;
  aggregation(P, C, sig.I, sig.D, O, mu_P, mu_C);
  keyV list = round_list(P, C, O, message);
  list[2 * n + 3] = aG;
  list[2 * n + 4] = aH;
  key c = hash_to_scalar(list);

  std::size_t i = (l + 1) % n;
  if (i == 0) sig.c1 = c;
  sig.s.assign(n, zeroKey);
  while (i != l) {
    sig.s[i] = skGen();
    key c_p, c_c;
    sc_mul(c_p.bytes, mu_P.bytes, c.bytes);
    sc_mul(c_c.bytes, mu_C.bytes, c.bytes);
    ge_dsmp P_table, Z_table;
    precomp(P_table, P[i]);
    precomp(Z_table, Z[i]);
    addKeysTripleBase(list[2 * n + 3], sig.s[i], c_p, P_table, c_c, Z_table);
    round_R(list[2 * n + 4], sig.s[i], P[i], c_p, I_table, c_c, D_table);
    c = hash_to_scalar(list);
    i = (i + 1) % n;
    if (i == 0) sig.c1 = c;
  }

  // s[l] = a - c*(mu_P*p + mu_C*z).
  secret_scalar combined;
  sc_mul(combined.bytes, mu_P.bytes, p.bytes);
  sc_muladd(combined.bytes, mu_C.bytes, z.bytes, combined.bytes);
  sc_mulsub(sig.s[l].bytes, c.bytes, combined.bytes, a.bytes);
  return sig;
}

clsag proveRctCLSAGSimple(const key& message, const ctkeyV& pubs, const ctkey& inSk, const key& a, const key& Cout,
                          std::uint32_t index) {
  const std::size_t n = pubs.size();
  if (n == 0) fail("Empty pubs");
  keyV P(n), C(n), Z(n);
  for (std::size_t i = 0; i < n; ++i) {
    P[i] = pubs[i].dest;
    C[i] = pubs[i].mask;
    subKeys(Z[i], C[i], Cout);
  }
  secret_scalar sk0(inSk.dest);
  secret_scalar sk1;
  sc_sub(sk1.bytes, inSk.mask.bytes, a.bytes);
  return CLSAG_Gen(message, P, sk0, Z, sk1, C, Cout, index);
}

bool verRctCLSAGSimple(const key& message, const clsag& sig, const ctkeyV& pubs, const key& C_offset) {
  try {
    tools::LoggingPerformanceTimer timer("verRctCLSAGSimple", "perf.ringct", 1000000,
                                         tools::performance_timer_log_level);
    return verify(message, sig, pubs, C_offset);
  } catch (...) {
    return false;
  }
}

}  // namespace rct
