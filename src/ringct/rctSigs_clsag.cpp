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
#include "log/misc_log_ex.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_failures.h"
#include "ringct/rctSigs_signing.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
// Verification refuses bad shapes and scalars first, computes the two coefficients once, and then
// carries a challenge from c1 through the members in order; the signature holds when the last
// challenge is c1 again. The sig_detail helpers fix the layout of the hashed lists, and a change
// to any slot changes every challenge. The signers here only supply software_ring_steps to the
// overloads that do the work.
#define KAVREL_DEFAULT_LOG_CATEGORY "ringct"

namespace rct {

namespace {

using namespace sig_detail;

bool verify(const key& message, const clsag& sig, const ctkeyV& pubs, const key& C_offset) {
  const std::size_t n = pubs.size();
  if (n < 1) return refuse("Empty pubs");
  if (sig.s.size() != n) return refuse("Signature scalar vector is the wrong size!");
  // Unreduced scalars are refused because s and s plus the group order act alike on G, which would
  // give one signature several encodings.
  for (const key& s : sig.s)
    if (sc_check(s.bytes) != 0) return refuse("Bad signature scalar!");
  if (sc_check(sig.c1.bytes) != 0) return refuse("Bad signature commitment!");
  // The identity would be the same image for every key and so could not link two signatures by one
  // signer.
  if (sig.I == identityKey) return refuse("Bad key image!");

  ge_p3 O;
  if (ge_frombytes_vartime(&O, C_offset.bytes) != 0) return refuse("point conv failed");
  // O is subtracted from each member's commitment, so its conversion is done once outside the
  // loop.
  ge_cached O_cached;
  ge_p3_to_cached(&O_cached, &O);

  key c = sig.c1;
  // Multiplying by 8 undoes the stored division and also clears any small-order part. A D that
  // consists only of such a part becomes the identity and is refused on the next line.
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
  clsag_aggregation(P, C, sig.I, sig.D, C_offset, mu_P, mu_C);
  // The list is filled once; in the loop only its last two slots, L and R, are rewritten for each
  // member.
  keyV list = clsag_round_list(P, C, C_offset, message);

  for (std::size_t i = 0; i < n; ++i) {
    key c_p, c_c;
    sc_mul(c_p.bytes, mu_P.bytes, c.bytes);
    sc_mul(c_c.bytes, mu_C.bytes, c.bytes);
    ge_p3 P_point;
    keyToPoint(P_point, P[i]);
    ge_p3 member_C;
    if (ge_frombytes_vartime(&member_C, C[i].bytes) != 0) return refuse("point conv failed");
    ge_p1p1 diff;
    ge_sub(&diff, &member_C, &O_cached);
    ge_p3 Z;
    ge_p1p1_to_p3(&Z, &diff);
    clsag_member_round(list, sig.s[i], c_p, c_c, P[i], P_point, Z, I_table, D_table);
    const key next = hash_to_scalar(list);
    // A zero challenge would drop the key and commitment terms from the next member's round,
    // leaving L = s*G and R = s*Hp(P), which hold without any secret.
    if (next == zeroKey) return refuse("Bad signature hash");
    c = next;
  }
  // With three members, c1 enters member 0, its hash enters member 1, that hash enters member 2,
  // and the third hash must equal c1.
  key diff;
  sc_sub(diff.bytes, c.bytes, sig.c1.bytes);
  return sc_isnonzero(diff.bytes) == 0;
}

}  // namespace

namespace sig_detail {

// The 11 text bytes followed by 21 zero bytes, no terminator.
key domain_key(const char (&text)[12]) {
  // The array type of the parameter takes 12 chars with the terminator, so a domain text of
  // another length does not compile.
  key out = zeroKey;
  std::memcpy(out.bytes, text, 11);
  return out;
}

keyV clsag_round_list(const keyV& P, const keyV& C, const key& O, const key& message) {
  const std::size_t n = P.size();
  // For n = 2 the list has 9 slots: domain 0, P 1 to 2, C 3 to 4, O 5, message 6. Slots 7 and 8
  // stay open for L and R.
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

void clsag_aggregation(const keyV& P, const keyV& C, const key& I, const key& D, const key& O, key& mu_P, key& mu_C) {
  const std::size_t n = P.size();
  keyV list(2 * n + 4);
  for (std::size_t i = 0; i < n; ++i) {
    list[i + 1] = P[i];
    list[n + i + 1] = C[i];
  }
  list[2 * n + 1] = I;
  list[2 * n + 2] = D;
  list[2 * n + 3] = O;
  // Only slot 0 differs between the two hashes, so the rest of the list is reused and mu_P must be
  // taken before the slot is overwritten.
  list[0] = domain_key("CLSAG_agg_0");
  mu_P = hash_to_scalar(list);
  list[0] = domain_key("CLSAG_agg_1");
  mu_C = hash_to_scalar(list);
}

void clsag_member_round(keyV& list, const key& s, const key& c_p, const key& c_c, const key& P, const ge_p3& P_point,
                        const ge_p3& Z_point, const ge_dsmp I_table, const ge_dsmp D_table) {
  // Recovers the ring size from the length, which requires a list made by clsag_round_list: 9
  // slots give n = 2, and L and R land in 7 and 8.
  const std::size_t n = (list.size() - 5) / 2;
  ge_p3 hp;
  hash_to_p3(hp, P);
  addKeysTriplePair(list[2 * n + 3], list[2 * n + 4], s, c_p, c_c, P_point, Z_point, hp, I_table, D_table);
}

}  // namespace sig_detail

clsag CLSAG_Gen(const key& message, const keyV& P, const key& p, const keyV& Z, const key& z, const keyV& C,
                const key& O, std::uint32_t l) {
  software_ring_steps steps;
  return CLSAG_Gen(message, P, p, Z, z, C, O, l, steps);
}

clsag proveRctCLSAGSimple(const key& message, const ctkeyV& pubs, const ctkey& inSk, const key& a, const key& Cout,
                          std::uint32_t index) {
  software_ring_steps steps;
  return proveRctCLSAGSimple(message, pubs, inSk, a, Cout, index, steps);
}

bool verRctCLSAGSimple(const key& message, const clsag& sig, const ctkeyV& pubs, const key& C_offset) {
  try {
    // The timer is created inside the try block, so an exception from it also ends in false.
    tools::LoggingPerformanceTimer timer("verRctCLSAGSimple", "perf.ringct", 1000000,
                                         tools::performance_timer_log_level);
    return verify(message, sig, pubs, C_offset);
  } catch (...) {
    return false;
  }
}

}  // namespace rct
