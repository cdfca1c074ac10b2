// MLSAG signing and verification; the layout of the round hash is the signature format:
// the message, then per key-image row the column's key, L and R, then per plain row the
// column's key and L. The challenge entering column 0 is stored as cc; a verifier walks
// every column from cc and must arrive at cc again.
#include "ringct/rctSigs_mlsag.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "common/perf_timer.h"
#include "crypto/crypto_ops.h"
#include "log/misc_log_ex.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_failures.h"
#include "ringct/rctSigs_signing.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "ringct"

namespace rct {

namespace {

using namespace sig_detail;

// sc_check accepts only scalars below the group order. Without this, s and s plus the order would
// both pass, giving one signature several encodings.
bool is_canonical(const key& s) { return sc_check(s.bytes) == 0; }

// Settles every dimension before anything is indexed, then recomputes the round hashes from rv.cc.
// Key arithmetic throws on keys that do not decode, so callers must wrap this in a try block.
bool verify(const key& message, const keyM& pk, const mgSig& rv, std::size_t dsRows) {
  const std::size_t cols = pk.size();
  if (cols < 2) return refuse("Signature must contain more than one public key");
  const std::size_t rows = pk[0].size();
  if (rows < 1) return refuse("Bad total row number");
  for (const keyV& column : pk)
    if (column.size() != rows) return refuse("Bad public key matrix dimensions");
  if (rv.II.size() != dsRows) return refuse("Wrong number of key images present");
  if (rv.ss.size() != cols) return refuse("Bad scalar matrix dimensions");
  for (const keyV& column : rv.ss)
    if (column.size() != rows) return refuse("Bad scalar matrix dimensions");
  // mlsag_list_size subtracts dsRows from rows unsigned, so a larger dsRows would wrap around.
  if (dsRows > rows) return refuse("Non-double-spend rows cannot exceed total rows");
  for (const keyV& column : rv.ss)
    for (const key& s : column)
      if (!is_canonical(s)) return refuse("Bad signature scalar");
  if (!is_canonical(rv.cc)) return refuse("Bad initial signature hash");

  std::vector<point_table> image_tables(dsRows);
  for (std::size_t j = 0; j < dsRows; ++j) {
    if (rv.II[j] == identityKey) return refuse("Bad key image");
    precomp(image_tables[j].t, rv.II[j]);
  }

  // For rows = 3 and dsRows = 2 the list has 1 + 3*2 + 2*1 = 9 keys: the message at 0, the image
  // rows from 1 and 4, the plain row at 7 and 8.
  keyV toHash(mlsag_list_size(rows, dsRows));
  toHash[0] = message;
  key c = rv.cc;
  for (std::size_t i = 0; i < cols; ++i) {
    for (std::size_t j = 0; j < dsRows; ++j) {
      const std::size_t at = ds_position(j);
      toHash[at] = pk[i][j];
      // L = s*G + c*P. In the signer's column s = alpha - c*x, so this gives back alpha*G, the
      // value hashed when signing.
      addKeys2(toHash[at + 1], rv.ss[i][j], c, pk[i][j]);
      ge_p3 hp;
      hash_to_p3(hp, pk[i][j]);
      ge_p2 R;
      ge_double_scalarmult_precomp_vartime(&R, rv.ss[i][j].bytes, &hp, c.bytes, image_tables[j].t);
      ge_tobytes(toHash[at + 2].bytes, &R);
    }
    for (std::size_t j = dsRows; j < rows; ++j) {
      const std::size_t at = plain_position(dsRows, j);
      toHash[at] = pk[i][j];
      addKeys2(toHash[at + 1], rv.ss[i][j], c, pk[i][j]);
    }
    const key next = hash_to_scalar(toHash);
    // A zero challenge would drop the key and image terms from the next column's L and R.
    if (next == zeroKey) return refuse("Bad signature hash");
    c = next;
  }
  key diff;
  sc_sub(diff.bytes, c.bytes, rv.cc.bytes);
  // Both scalars are reduced, so the difference is zero exactly when the walk has come back to cc.
  return sc_isnonzero(diff.bytes) == 0;
}

}  // namespace

namespace sig_detail {

keyM full_type_matrix(const ctkeyM& pubs, const ctkeyV& outPk, const key& txnFeeKey) {
  const std::size_t cols = pubs.size();
  const std::size_t rows = pubs[0].size();
  // One row more than there are inputs; it starts at the identity because the commitments are
  // summed into it.
  keyM M(cols, keyV(rows + 1, identityKey));
  // Input by input across the members, then the outputs and the fee per member.
  for (std::size_t j = 0; j < rows; ++j) {
    for (std::size_t i = 0; i < cols; ++i) {
      M[i][j] = pubs[i][j].dest;
      addKeys(M[i][rows], M[i][rows], pubs[i][j].mask);
    }
  }
  for (std::size_t i = 0; i < cols; ++i) {
    // At the real member the amounts cancel when the transaction balances: inputs 7 + 5, output 9
    // and fee 3 leave 0*H. What remains is the input masks minus the output masks, times G, the
    // secret proveRctMG puts in its last row.
    for (const ctkey& out : outPk) subKeys(M[i][rows], M[i][rows], out.mask);
    subKeys(M[i][rows], M[i][rows], txnFeeKey);
  }
  return M;
}

// Emptiness is tested first because the comparison of row lengths reads pubs[0]. Signers pass
// throwing = true, the verifier false.
bool check_ring_matrix(const ctkeyM& pubs, bool throwing) {
  const char* what = nullptr;
  if (pubs.empty() || pubs[0].empty()) {
    what = "Empty pubs";
  } else {
    for (const ctkeyV& member : pubs)
      if (member.size() != pubs[0].size()) what = "pubs is not rectangular";
  }
  if (!what) return true;
  if (throwing) fail(what);
  return refuse(what);
}

}  // namespace sig_detail

mgSig MLSAG_Gen(const key& message, const keyM& pk, const keyV& xx, std::uint32_t index, std::size_t dsRows) {
  sig_detail::software_ring_steps steps;
  // The extra steps argument selects the template of rctSigs_signing.h, so this is not a
  // recursion.
  return MLSAG_Gen(message, pk, xx, index, dsRows, steps);
}

bool MLSAG_Ver(const key& message, const keyM& pk, const mgSig& rv, std::size_t dsRows) {
  // A key or key image that is not a curve point is a malformed signature like any other.
  try {
    return verify(message, pk, rv, dsRows);
  } catch (const std::exception&) {
    return false;
  }
}

mgSig proveRctMG(const key& message, const ctkeyM& pubs, const ctkeyV& inSk, const ctkeyV& outSk,
                 const ctkeyV& outPk, std::uint32_t index, const key& txnFeeKey) {
  sig_detail::software_ring_steps steps;
  return proveRctMG(message, pubs, inSk, outSk, outPk, index, txnFeeKey, steps);
}

mgSig proveRctMGSimple(const key& message, const ctkeyV& pubs, const ctkey& inSk, const key& a, const key& Cout,
                       std::uint32_t index) {
  sig_detail::software_ring_steps steps;
  return proveRctMGSimple(message, pubs, inSk, a, Cout, index, steps);
}

bool verRctMG(const mgSig& mg, const ctkeyM& pubs, const ctkeyV& outPk, const key& txnFeeKey, const key& message) {
  tools::LoggingPerformanceTimer timer("verRctMG", "perf.ringct", 1000000, tools::performance_timer_log_level);
  if (!sig_detail::check_ring_matrix(pubs, false)) return false;
  try {
    // Each input row carries a key image, so dsRows is the input count; the balancing row after
    // them is plain.
    return verify(message, full_type_matrix(pubs, outPk, txnFeeKey), mg, pubs[0].size());
  } catch (const std::exception&) {
    return false;
  }
}

bool verRctMGSimple(const key& message, const mgSig& mg, const ctkeyV& pubs, const key& C) {
  try {
    tools::LoggingPerformanceTimer timer("verRctMGSimple", "perf.ringct", 1000000,
                                         tools::performance_timer_log_level);
    if (pubs.empty()) return refuse("Empty pubs");
    ge_p3 pseudo;
    // The pseudo output is the same for the whole ring, so it is decoded once and kept in cached
    // form for the subtractions below.
    if (ge_frombytes_vartime(&pseudo, C.bytes) != 0) {
      MCERROR("verify", "point conv failed");
      return false;
    }
    ge_cached pseudo_cached;
    ge_p3_to_cached(&pseudo_cached, &pseudo);
    keyM M(pubs.size(), keyV(2, zeroKey));
    for (std::size_t i = 0; i < pubs.size(); ++i) {
      M[i][0] = pubs[i].dest;
      ge_p3 mask;
      if (ge_frombytes_vartime(&mask, pubs[i].mask.bytes) != 0) {
        MCERROR("verify", "point conv failed");
        return false;
      }
      ge_p1p1 diff;
      // Commitment minus pseudo output. When both hold the same amount the H parts cancel, leaving
      // (mask - a)*G, whose secret the signer knows.
      ge_sub(&diff, &mask, &pseudo_cached);
      ge_p3 diff_p3;
      ge_p1p1_to_p3(&diff_p3, &diff);
      M[i][1] = encoded(diff_p3);
    }
    // Only the destination row has a key image; the commitment row is plain, so dsRows is 1.
    return verify(message, M, mg, 1);
  } catch (...) {
    return false;
  }
}

}  // namespace rct
