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

// The odd multiples of one key image, made once per signature and used in every column.
struct point_table {
  ge_dsmp t;
};

bool is_canonical(const key& s) { return sc_check(s.bytes) == 0; }

key hashed_point(const key& k) {
  ge_p3 hp;
  hash_to_p3(hp, k);
  return encoded(hp);
}

// 1 + 3 keys per key-image row + 2 per plain row.
std::size_t hash_list_size(std::size_t rows, std::size_t dsRows) { return 1 + 3 * dsRows + 2 * (rows - dsRows); }
std::size_t ds_position(std::size_t j) { return 3 * j + 1; }
std::size_t plain_position(std::size_t dsRows, std::size_t j) { return 3 * dsRows + 2 * (j - dsRows) + 1; }

// The signer's first steps for a key-image row: a fresh nonce alpha, alpha*G, alpha*Hp
// and the key image xx*Hp.
void prepare_image_row(const key& hp, const key& xx, key& alpha, key& aG, key& aH, key& image) {
  skpkGen(alpha, aG);
  scalarmultKey(aH, hp, alpha);
  scalarmultKey(image, hp, xx);
}

// The signer's responses: ss[j] = alpha[j] - c*xx[j] for every row.
void sign_column(const key& c, const keyV& xx, const secret_keys& alpha, keyV& ss) {
  for (std::size_t j = 0; j < ss.size(); ++j) sc_mulsub(ss[j].bytes, c.bytes, xx[j].bytes, alpha[j].bytes);
}

// The two forms' key matrix row that balances a full-type transaction: per member the
// sum of its input commitments minus every output commitment and the fee key.
keyM full_type_matrix(const ctkeyM& pubs, const ctkeyV& outPk, const key& txnFeeKey) {
  const std::size_t cols = pubs.size();
  const std::size_t rows = pubs[0].size();
  keyM M(cols, keyV(rows + 1, identityKey));
  for (std::size_t j = 0; j < rows; ++j) {
    for (std::size_t i = 0; i < cols; ++i) {
      M[i][j] = pubs[i][j].dest;
      addKeys(M[i][rows], M[i][rows], pubs[i][j].mask);
    }
  }
  for (std::size_t i = 0; i < cols; ++i) {
    for (const ctkey& out : outPk) subKeys(M[i][rows], M[i][rows], out.mask);
    subKeys(M[i][rows], M[i][rows], txnFeeKey);
  }
  return M;
}

bool check_rectangular(const ctkeyM& pubs, const char* empty_text, const char* ragged_text, bool throwing) {
  const char* what = nullptr;
  if (pubs.empty() || pubs[0].empty())
    what = empty_text;
  else
    for (const ctkeyV& member : pubs)
      if (member.size() != pubs[0].size()) what = ragged_text;
  if (!what) return true;
  if (throwing) fail(what);
  return refuse(what);
}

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

  keyV toHash(hash_list_size(rows, dsRows));
  toHash[0] = message;
  key c = rv.cc;
  for (std::size_t i = 0; i < cols; ++i) {
    for (std::size_t j = 0; j < dsRows; ++j) {
      const std::size_t at = ds_position(j);
      toHash[at] = pk[i][j];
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
    if (next == zeroKey) return refuse("Bad signature hash");
    c = next;
  }
  key diff;
  sc_sub(diff.bytes, c.bytes, rv.cc.bytes);
  return sc_isnonzero(diff.bytes) == 0;
}

}  // namespace

mgSig MLSAG_Gen(const key& message, const keyM& pk, const keyV& xx, std::uint32_t index, std::size_t dsRows) {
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
  secret_keys alpha(rows);
  keyV aG(rows, zeroKey);
  rv.ss.assign(cols, aG);
  keyV aH(dsRows, zeroKey);
  keyV toHash(hash_list_size(rows, dsRows));
  toHash[0] = message;

  for (std::size_t j = 0; j < dsRows; ++j) {
    const std::size_t at = ds_position(j);
    toHash[at] = pk[index][j];
    const key hp = hashed_point(pk[index][j]);
    prepare_image_row(hp, xx[j], alpha[j], aG[j], aH[j], rv.II[j]);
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
  key c = hash_to_scalar(toHash);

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
    c = hash_to_scalar(toHash);
    i = (i + 1) % cols;
    if (i == 0) rv.cc = c;
  }
  sign_column(c, xx, alpha, rv.ss[index]);
  return rv;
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
  check_rectangular(pubs, "Empty pubs", "pubs is not rectangular", true);
  const std::size_t rows = pubs[0].size();
  if (inSk.size() != rows) fail("Bad inSk size");
  if (outSk.size() != outPk.size()) fail("Bad outSk/outPk size");

  secret_keys sk(rows + 1);
  for (std::size_t j = 0; j < rows; ++j) {
    sk[j] = inSk[j].dest;
    sc_add(sk[rows].bytes, sk[rows].bytes, inSk[j].mask.bytes);
  }
  for (const ctkey& out : outSk) sc_sub(sk[rows].bytes, sk[rows].bytes, out.mask.bytes);
  return MLSAG_Gen(message, full_type_matrix(pubs, outPk, txnFeeKey), sk.keys(), index, rows);
}

mgSig proveRctMGSimple(const key& message, const ctkeyV& pubs, const ctkey& inSk, const key& a, const key& Cout,
                       std::uint32_t index) {
  if (pubs.empty()) fail("Empty pubs");
  secret_keys sk(2);
  sk[0] = inSk.dest;
  sc_sub(sk[1].bytes, inSk.mask.bytes, a.bytes);
  keyM M(pubs.size(), keyV(2));
  for (std::size_t i = 0; i < pubs.size(); ++i) {
    M[i][0] = pubs[i].dest;
    subKeys(M[i][1], pubs[i].mask, Cout);
  }
  return MLSAG_Gen(message, M, sk.keys(), index, 1);
}

bool verRctMG(const mgSig& mg, const ctkeyM& pubs, const ctkeyV& outPk, const key& txnFeeKey, const key& message) {
  tools::LoggingPerformanceTimer timer("verRctMG", "perf.ringct", 1000000, tools::performance_timer_log_level);
  if (!check_rectangular(pubs, "Empty pubs", "pubs is not rectangular", false)) return false;
  try {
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
      ge_sub(&diff, &mask, &pseudo_cached);
      ge_p3 diff_p3;
      ge_p1p1_to_p3(&diff_p3, &diff);
      M[i][1] = encoded(diff_p3);
    }
    return verify(message, M, mg, 1);
  } catch (...) {
    return false;
  }
}

}  // namespace rct
