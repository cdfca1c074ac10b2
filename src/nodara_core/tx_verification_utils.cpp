/*
 * Verifies transactions in two separate stages. ver_non_input_consensus runs check_one on each
 * transaction, which applies the plain rules and collects a pointer to its RingCT signature, and
 * then passes the collected batch to ver_mixed_rct_semantics. Once the ring members are known,
 * ver_rct_non_semantics_simple_cached checks the ring signatures against them, going through the
 * cache for one signature type. The batch points into the transactions themselves, so they must
 * stay alive and in place until it has been verified.
 */
#include "nodara_core/tx_verification_utils.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <variant>

#include <sodium/crypto_verify_32.h>

#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_basic/tx_weight.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/core.h"
#include "nodara_core/refusal.h"
#include "ringct/rctSigs_verify.h"
#include "varint.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

namespace {

constexpr std::size_t max_canonical_proof_outputs = 16;
// From this hard-fork version on a transaction's weight is limited.
constexpr std::uint8_t weight_limit_from_version = 8;

// Gives the upper limit alone: from version 4 on, transactions of version 1 and 2 both pass
// check_one, which refuses version 0 itself.
std::uint64_t highest_tx_version(std::uint8_t hf_version) { return hf_version < 4 ? 1 : 2; }

// Half the minimum block weight less 600, so a minimum of 300000 would give 149400. The
// subtraction is unsigned and relies on a minimum of at least 1200.
std::uint64_t tx_weight_limit(std::uint8_t hf_version) { return (get_min_block_weight(hf_version) >> 1) - 600; }

// The rules of one transaction before its RingCT semantics; its signature joins
// `batch` when it has one.
bool check_one(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version,
               std::vector<const rct::rctSig*>& batch) {
  // The size is tested before anything else, so an oversized transaction is refused before its
  // weight and semantics cost any work.
  const std::uint64_t blob_size = get_transaction_blob_size(tx);
  if (blob_size > get_max_tx_size()) {
    tvc.m_too_big = true;
    return refused(tvc);
  }
  if (tx.version == 0 || tx.version > highest_tx_version(hf_version)) return refused(tvc);
  const std::uint64_t weight = get_transaction_weight(tx, blob_size);
  if (hf_version >= weight_limit_from_version && weight > tx_weight_limit(hf_version)) {
    tvc.m_too_big = true;
    return refused(tvc);
  }
  if (!core::check_tx_semantic(tx, tvc, hf_version)) return false;
  // A failure flag in the context counts as a refusal even when the call returns true, so a
  // context that arrives with the flag already set is refused here too.
  if (!Blockchain::check_tx_outputs(tx, tvc, hf_version) || tvc.m_verification_failed) return false;
  // Version 1 transactions add nothing to the batch, as they carry no RingCT signature.
  if (tx.version >= 2) batch.push_back(&tx.rct_signatures);
  return true;
}

bool finish_batch(const std::vector<const rct::rctSig*>& batch, tx_verification_context& tvc) {
  if (!ver_mixed_rct_semantics(batch)) {
    tvc.m_invalid_input = true;
    return refused(tvc);
  }
  return true;
}

template <typename Proof>
bool canonical(const std::vector<Proof>& proofs) {
  // The count is tested first, so proofs[0] is never read from an empty vector.
  return proofs.size() == 1 && !proofs[0].V.empty() && proofs[0].V.size() <= max_canonical_proof_outputs;
}

// Compares the ring count and each ring's size before its keys, which keeps the indexing into b
// within range. crypto_verify_32 returns 0 for equal keys.
bool same_rings(const rct::ctkeyM& a, const rct::ctkeyM& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    for (std::size_t j = 0; j < a[i].size(); ++j) {
      if (crypto_verify_32(a[i][j].dest.bytes, b[i][j].dest.bytes) != 0 ||
          crypto_verify_32(a[i][j].mask.bytes, b[i][j].mask.bytes) != 0)
        return false;
    }
  }
  return true;
}

// Expands the signature with the given rings, then compares the resulting ring members, signature
// count and key images with the rings and the inputs. These comparisons come before the final call
// because verRctNonSemanticsSimple receives the signature alone and cannot see the transaction's
// inputs.
bool expand_tx_and_ver_rct_non_sem(transaction& tx, const rct::ctkeyM& rings) {
  if (tx.pruned) {
    MERROR("Pruned transaction will not pass verRctNonSemanticsSimple");
    return false;
  }
  const crypto::hash prefix_hash = get_transaction_prefix_hash(tx);
  if (!Blockchain::expand_transaction_2(tx, prefix_hash, rings)) {
    MERROR("Failed to expand rct signatures!");
    return false;
  }
  const rct::rctSig& rv = tx.rct_signatures;
  if (!same_rings(rv.mixRing, rings)) {
    MERROR("Failed to check ringct signatures: mismatched pubkeys/mixRing");
    return false;
  }
  const bool clsag = rct::is_rct_clsag(rv.type);
  // CLSAG signatures and MLSAG ones live in different vectors. Matching the count of the one in
  // use against vin makes index n valid for both in the loop below.
  const std::size_t sigs = clsag ? rv.p.CLSAGs.size() : rv.p.MGs.size();
  if (sigs != tx.vin.size()) {
    MERROR("Failed to check ringct signatures: mismatched input sigs/vin sizes");
    return false;
  }
  for (std::size_t n = 0; n < tx.vin.size(); ++n) {
    // The image in the input must be the one the signature was made for, or a signature over one
    // image could accompany an input that names another. std::get throws if the input is not a key
    // input.
    const rct::key image = rct::ki2rct(std::get<txin_to_key>(tx.vin[n]).k_image);
    if (clsag) {
      if (!(rv.p.CLSAGs[n].I == image)) {
        MERROR("Failed to check ringct signatures: mismatched CLSAG key image");
        return false;
      }
    } else {
      if (rv.p.MGs[n].II.empty()) {
        MERROR("Failed to check ringct signatures: missing MLSAG key image");
        return false;
      }
      if (!(rv.p.MGs[n].II[0] == image)) {
        MERROR("Failed to check ringct signatures: mismatched MLSAG key image");
        return false;
      }
    }
  }
  return rct::verRctNonSemanticsSimple(rv);
}

}  // namespace

bool ver_non_input_consensus(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version) {
  std::vector<const rct::rctSig*> batch;
  if (!check_one(tx, tvc, hf_version, batch)) return false;
  return finish_batch(batch, tvc);
}

bool ver_non_input_consensus(pool_supplement& ps, tx_verification_context& tvc, std::uint8_t hf_version) {
  if (ps.nic_verified_hf_version == hf_version) return true;
  std::vector<const rct::rctSig*> batch;
  batch.reserve(ps.txs_by_txid.size());
  // The first refusal returns before finish_batch, so the collected signatures are not verified at
  // all when one transaction breaks a plain rule.
  for (const auto& entry : ps.txs_by_txid)
    if (!check_one(entry.second.first, tvc, hf_version, batch)) return false;
  if (!finish_batch(batch, tvc)) return false;
  // Recorded after both stages have passed; a failure leaves the old value, and the next call
  // repeats the whole check.
  ps.nic_verified_hf_version = hf_version;
  return true;
}

// Takes the vector by value because it is compacted in place: signatures meant for the batch move
// to the front, while the others are verified on the spot and dropped.
bool ver_mixed_rct_semantics(std::vector<const rct::rctSig*> rvv) {
  std::size_t kept = 0;
  for (const rct::rctSig* rv : rvv) {
    const std::uint8_t type = rv->type;
    // Turning away higher values here is what lets the default case below stand for types 3 to 5
    // alone.
    if (type > rct::RctBulletproofPlus) {
      MERROR("Unknown rct type: " << unsigned(type));
      return false;
    }
    switch (type) {
      case rct::RctNone:
        MERROR("Unexpected Null rctSig type");
        return false;
      case rct::RctFull:
        if (!rct::verRct(*rv, true)) {
          MERROR("rct signature semantics check failed: type full");
          return false;
        }
        break;
      case rct::RctSimple:
        if (!rct::verRctSemanticsSimple(*rv)) {
          MERROR("rct signature semantics check failed: type simple");
          return false;
        }
        break;
      case rct::RctBulletproofPlus:
        if (!canonical(rv->p.bulletproofs_plus)) {
          MERROR("Bulletproof_plus does not have canonical form");
          return false;
        }
        // The write position never passes the read position, so no unread entry is overwritten.
        // For a simple signature followed by two of this type, the two land in slots 0 and 1 and
        // the resize to 2 drops the leftover.
        rvv[kept++] = rv;
        break;
      default:  // types 3 to 5
        if (!canonical(rv->p.bulletproofs)) {
          MERROR("Bulletproof does not have canonical form");
          return false;
        }
        rvv[kept++] = rv;
        break;
    }
  }
  // Nothing was left for the batch: the list was empty, or its signatures have all been verified
  // one by one above.
  if (kept == 0) return true;
  rvv.resize(kept);
  if (!rct::verRctSemanticsSimple(rvv)) {
    MERROR("rct signature semantics check failed: simple-style batch verification failed");
    return false;
  }
  return true;
}

crypto::hash rct_ver_cache_key(const transaction& tx, const rct::ctkeyM& rings) {
  static const std::string domain = "txhash_and_mixring";
  const crypto::hash tx_hash = get_transaction_hash(tx);
  blobdata bytes = domain;
  bytes.append(reinterpret_cast<const char*>(tx_hash.data), sizeof(tx_hash.data));
  // The counts keep different groupings of the same members apart: rings of 2 and 1 members write
  // 2, 2, ..., 1, ... while rings of 1 and 2 write 2, 1, ..., 2, ....
  lattis::varint::write(std::back_inserter(bytes), static_cast<std::uint64_t>(rings.size()));
  for (const rct::ctkeyV& ring : rings) {
    lattis::varint::write(std::back_inserter(bytes), static_cast<std::uint64_t>(ring.size()));
    for (const rct::ctkey& member : ring) {
      bytes.append(reinterpret_cast<const char*>(member.dest.bytes), 32);
      bytes.append(reinterpret_cast<const char*>(member.mask.bytes), 32);
    }
  }
  crypto::hash key;
  get_blob_hash(bytes, key);
  return key;
}

bool ver_rct_non_semantics_simple_cached(transaction& tx, const rct::ctkeyM& rings, rct_ver_cache_t& cache,
                                         std::uint8_t cached_type) {
  const std::uint8_t type = tx.rct_signatures.type;
  if (tx.version >= 3 || type > rct::RctBulletproofPlus) {
    MERROR("Unknown TX type. Make sure RCT cache works correctly with this type and then enable it in the code here.");
    return false;
  }
  if (type != cached_type) {
    MDEBUG("RCT cache: tx " << tx_hash_text(tx) << " skipped");
    return expand_tx_and_ver_rct_non_sem(tx, rings);
  }
  // The key covers the ring members as well as the transaction, so the same transaction over other
  // members misses and is verified anew.
  const crypto::hash key = rct_ver_cache_key(tx, rings);
  if (cache.contains(key)) {
    MDEBUG("RCT cache: tx " << tx_hash_text(tx) << " hit");
    return true;
  }
  MDEBUG("RCT cache: tx " << tx_hash_text(tx) << " missed");
  // A failure returns before the insertion, so it is not remembered and the same transaction is
  // verified in full when it comes again.
  if (!expand_tx_and_ver_rct_non_sem(tx, rings)) return false;
  cache.insert(key);
  return true;
}

}  // namespace nodara
