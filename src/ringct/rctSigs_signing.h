// The MLSAG and CLSAG signers over a key device. The device performs the steps that
// touch the signer's secrets (nonces, key images, responses) and the round hashes; the
// ring walk around them is the same for every device. Any type with the ring-signature
// steps of a key device serves (hw::device, or the in-process software steps below, which
// the device-less signers of rctSigs_mlsag.h and rctSigs_clsag.h use):
//   mlsag_prepare(H, xx, out a, out aG, out aH, out image)  a fresh nonce a, a*G, a*H, xx*H
//   mlsag_hash(keys, out c)                                 hash_to_scalar of the keys
//   mlsag_sign(c, xx, alpha, rows, dsRows, out ss)          ss[j] = alpha[j] - c*xx[j]
//   clsag_prepare(p, z, out I, out D, H, out a, out aG, out aH)   p*H, z*H, nonce, a*G, a*H
//   clsag_hash(keys, out c)                                 hash_to_scalar of the keys
//   clsag_sign(c, a, p, z, mu_P, mu_C, out s)               s = a - c*(mu_P*p + mu_C*z)
// Their boolean results are not examined; a device reports trouble by throwing.
//
// Errors: each failed argument check logs its text at error level in "ringct" and
// throws std::runtime_error with the same text; keys that do not decode make the key
// arithmetic throw. Nonces and combined secrets stay in locked memory and are wiped on
// every exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/crypto_ops.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_failures.h"
#include "ringct/rctSigs_secrets.h"
#include "ringct/rctTypes.h"

namespace rct {

namespace sig_detail {

// The odd multiples of one point, made once per signature and reused in every round.
struct point_table {
  ge_dsmp t;
};

inline key hashed_point(const key& k) {
  ge_p3 hp;
  hash_to_p3(hp, k);
  return encoded(hp);
}

// The MLSAG round list: the message, 3 keys per key-image row (key, L, R) and 2 per
// plain row (key, L).
inline std::size_t mlsag_list_size(std::size_t rows, std::size_t dsRows) { return 1 + 3 * dsRows + 2 * (rows - dsRows); }
inline std::size_t ds_position(std::size_t j) { return 3 * j + 1; }
inline std::size_t plain_position(std::size_t dsRows, std::size_t j) { return 3 * dsRows + 2 * (j - dsRows) + 1; }

// The full type's matrix: pubs' destination keys, then per member the sum of its input
// commitments minus every output commitment and the fee key. pubs must be non-empty and
// rectangular.
keyM full_type_matrix(const ctkeyM& pubs, const ctkeyV& outPk, const key& txnFeeKey);
// "Empty pubs" / "pubs is not rectangular": false after the log, or a throw when asked.
bool check_ring_matrix(const ctkeyM& pubs, bool throwing);

// The CLSAG round list with every key but L and R (the last two) in place.
keyV clsag_round_list(const keyV& P, const keyV& C, const key& O, const key& message);
// The two aggregation coefficients.
void clsag_aggregation(const keyV& P, const keyV& C, const key& I, const key& D, const key& O, key& mu_P, key& mu_C);
// L = s*G + c_p*P + c_c*Z and R = s*Hp(P) + c_p*I + c_c*D of one member, into the last
// two keys of the round list (P and P_point the same point, encoded and decoded).
void clsag_member_round(keyV& list, const key& s, const key& c_p, const key& c_c, const key& P, const ge_p3& P_point,
                        const ge_p3& Z_point, const ge_dsmp I_table, const ge_dsmp D_table);

// The ring-signature steps computed in process, as the software key device does.
struct software_ring_steps {
  bool mlsag_prepare(const key& H, const key& xx, key& a, key& aG, key& aH, key& image);
  bool mlsag_hash(const keyV& keys, key& c);
  bool mlsag_sign(const key& c, const keyV& xx, const keyV& alpha, std::size_t rows, std::size_t dsRows, keyV& ss);
  bool clsag_prepare(const key& p, const key& z, key& I, key& D, const key& H, key& a, key& aG, key& aH);
  bool clsag_hash(const keyV& keys, key& c);
  bool clsag_sign(const key& c, const key& a, const key& p, const key& z, const key& mu_P, const key& mu_C, key& s);
};

}  // namespace sig_detail

// MLSAG over pk with the secrets xx of column index; the first dsRows rows carry key
// images.
template <class Device>
mgSig MLSAG_Gen(const key& message, const keyM& pk, const keyV& xx, std::uint32_t index, std::size_t dsRows,
                Device& hwdev) {
  using namespace sig_detail;
  const std::size_t cols = pk.size();
  if (cols < 2) fail("Error! What is c if cols = 1!");
  if (index >= cols) fail("Index out of range");
  const std::size_t rows = pk[0].size();
  if (rows < 1) fail("Empty pk");
  for (std::size_t i = 1; i < cols; ++i)
    if (pk[i].size() != rows) fail("pk is not rectangular");
  if (xx.size() != rows) fail("Bad xx size");
  if (dsRows > rows) fail("Bad dsRows size");

  mgSig rv;
  std::vector<point_table> image_tables(dsRows);
  rv.II.assign(dsRows, zeroKey);
  secret_keys alpha(rows);  // the nonces
  keyV aG(rows, zeroKey);
  rv.ss.assign(cols, aG);
  keyV aH(dsRows, zeroKey);
  keyV toHash(mlsag_list_size(rows, dsRows));
  toHash[0] = message;

  for (std::size_t j = 0; j < dsRows; ++j) {
    const std::size_t at = ds_position(j);
    toHash[at] = pk[index][j];
    hwdev.mlsag_prepare(hashed_point(pk[index][j]), xx[j], alpha[j], aG[j], aH[j], rv.II[j]);
    toHash[at + 1] = aG[j];
    toHash[at + 2] = aH[j];
    precomp(image_tables[j].t, rv.II[j]);
  }
  for (std::size_t j = dsRows; j < rows; ++j) {
    const std::size_t at = plain_position(dsRows, j);
    skpkGen(alpha[j], aG[j]);
    toHash[at] = pk[index][j];
    toHash[at + 1] = aG[j];
  }
  key c;
  hwdev.mlsag_hash(toHash, c);

  std::size_t i = (index + 1) % cols;
  if (i == 0) rv.cc = c;
  while (i != index) {
    rv.ss[i] = skvGen(rows);
    for (std::size_t j = 0; j < dsRows; ++j) {
      const std::size_t at = ds_position(j);
      toHash[at] = pk[i][j];
      addKeys2(toHash[at + 1], rv.ss[i][j], c, pk[i][j]);
      addKeys3(toHash[at + 2], rv.ss[i][j], hashed_point(pk[i][j]), c, image_tables[j].t);
    }
    for (std::size_t j = dsRows; j < rows; ++j) {
      const std::size_t at = plain_position(dsRows, j);
      toHash[at] = pk[i][j];
      addKeys2(toHash[at + 1], rv.ss[i][j], c, pk[i][j]);
    }
    hwdev.mlsag_hash(toHash, c);
    i = (i + 1) % cols;
    if (i == 0) rv.cc = c;
  }
  hwdev.mlsag_sign(c, xx, alpha.keys(), rows, dsRows, rv.ss[index]);
  return rv;
}

// Full type: one MLSAG over every input plus the balancing row (see rctSigs_mlsag.h).
template <class Device>
mgSig proveRctMG(const key& message, const ctkeyM& pubs, const ctkeyV& inSk, const ctkeyV& outSk,
                 const ctkeyV& outPk, std::uint32_t index, const key& txnFeeKey, Device& hwdev) {
  using namespace sig_detail;
  check_ring_matrix(pubs, true);
  const std::size_t rows = pubs[0].size();
  if (inSk.size() != rows) fail("Bad inSk size");
  if (outSk.size() != outPk.size()) fail("Bad outSk/outPk size");

  secret_keys sk(rows + 1);  // the input keys, then the balancing row's combined mask
  for (std::size_t j = 0; j < rows; ++j) {
    sk[j] = inSk[j].dest;
    sc_add(sk[rows].bytes, sk[rows].bytes, inSk[j].mask.bytes);
  }
  for (const ctkey& out : outSk) sc_sub(sk[rows].bytes, sk[rows].bytes, out.mask.bytes);
  return MLSAG_Gen(message, full_type_matrix(pubs, outPk, txnFeeKey), sk.keys(), index, rows, hwdev);
}

// Simple types: one input's two-row MLSAG (see rctSigs_mlsag.h).
template <class Device>
mgSig proveRctMGSimple(const key& message, const ctkeyV& pubs, const ctkey& inSk, const key& a, const key& Cout,
                       std::uint32_t index, Device& hwdev) {
  if (pubs.empty()) sig_detail::fail("Empty pubs");
  secret_keys sk(2);
  sk[0] = inSk.dest;
  sc_sub(sk[1].bytes, inSk.mask.bytes, a.bytes);
  keyM M(pubs.size(), keyV(2));
  for (std::size_t i = 0; i < pubs.size(); ++i) {
    M[i][0] = pubs[i].dest;
    subKeys(M[i][1], pubs[i].mask, Cout);
  }
  return MLSAG_Gen(message, M, sk.keys(), index, 1, hwdev);
}

// CLSAG (see rctSigs_clsag.h).
template <class Device>
clsag CLSAG_Gen(const key& message, const keyV& P, const key& p, const keyV& Z, const key& z, const keyV& C,
                const key& O, std::uint32_t l, Device& hwdev) {
  using namespace sig_detail;
  const std::size_t n = P.size();
  if (Z.size() != n || C.size() != n) fail("Signing and commitment key vector sizes must match!");
  if (l >= n) fail("Signing index out of range!");

  const key H_l = hashed_point(P[l]);
  clsag sig;
  secret_scalar a;  // the nonce
  key aG, aH, D;
  hwdev.clsag_prepare(p, z, sig.I, D, H_l, a, aG, aH);

  point_table I_table, D_table;
  precomp(I_table.t, sig.I);
  precomp(D_table.t, D);
  sig.D = scalarmultKey(D, invEightKey);

  key mu_P, mu_C;
  clsag_aggregation(P, C, sig.I, sig.D, O, mu_P, mu_C);
  keyV list = clsag_round_list(P, C, O, message);
  list[2 * n + 3] = aG;
  list[2 * n + 4] = aH;
  key c;
  hwdev.clsag_hash(list, c);

  std::size_t i = (l + 1) % n;
  if (i == 0) sig.c1 = c;
  sig.s.assign(n, zeroKey);
  while (i != l) {
    sig.s[i] = skGen();
    key c_p, c_c;
    sc_mul(c_p.bytes, mu_P.bytes, c.bytes);
    sc_mul(c_c.bytes, mu_C.bytes, c.bytes);
    ge_p3 P_point, Z_point;
    keyToPoint(P_point, P[i]);
    keyToPoint(Z_point, Z[i]);
    clsag_member_round(list, sig.s[i], c_p, c_c, P[i], P_point, Z_point, I_table.t, D_table.t);
    hwdev.clsag_hash(list, c);
    i = (i + 1) % n;
    if (i == 0) sig.c1 = c;
  }
  hwdev.clsag_sign(c, a, p, z, mu_P, mu_C, sig.s[l]);
  return sig;
}

// One input's CLSAG (see rctSigs_clsag.h).
template <class Device>
clsag proveRctCLSAGSimple(const key& message, const ctkeyV& pubs, const ctkey& inSk, const key& a, const key& Cout,
                          std::uint32_t index, Device& hwdev) {
  const std::size_t n = pubs.size();
  if (n == 0) sig_detail::fail("Empty pubs");
  keyV P(n), C(n), Z(n);
  for (std::size_t i = 0; i < n; ++i) {
    P[i] = pubs[i].dest;
    C[i] = pubs[i].mask;
    subKeys(Z[i], C[i], Cout);
  }
  secret_scalar sk0(inSk.dest);
  secret_scalar sk1;
  sc_sub(sk1.bytes, inSk.mask.bytes, a.bytes);
  return CLSAG_Gen(message, P, sk0, Z, sk1, C, Cout, index, hwdev);
}

}  // namespace rct
