/*
 * Turns the transaction blobs that came with a block into entries of a pool_supplement, keyed by
 * transaction id. make_full_pool_supplement_from_block_entry parses the block, compares its hash
 * list with the number of blobs and passes on to make_pool_supplement_from_block_entry, whose two
 * overloads share add_entries. There parse_entry computes the id from the received data, and a
 * transaction is admitted when the block lists that id.
 */
#include "nodara_protocol/block_entry_supplement.h"

#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_protocol/peer_log_text.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "net.nd"

namespace nodara {

namespace {

// The prunable hash alone decides the kind of an entry, and with it the parser used in
// parse_entry: the null hash means a full transaction.
bool is_pruned_entry(const tx_blob_entry& entry) { return entry.prunable_hash != crypto::null_hash; }

// Parses one entry and computes the id of its transaction.
bool parse_entry(const tx_blob_entry& entry, transaction& tx, crypto::hash& id) {
  const blobdata_ref blob = to_blobdata_ref(entry.blob);
  if (!is_pruned_entry(entry)) return parse_and_validate_tx_from_blob(blob, tx, id, /*apply_size_limit=*/true);
  // The id of a pruned transaction combines its parsed base with the prunable hash the peer
  // supplied. A wrong prunable hash therefore yields an id the block does not list, and
  // add_entries refuses it.
  return parse_and_validate_tx_base_from_blob(blob, tx, /*apply_size_limit=*/true, /*refuse_trailing_data=*/true) &&
         get_pruned_transaction_hash(tx, entry.prunable_hash, id);
}

// Uses just size() and count() of the container, which is why a set of ids and a map from ids to
// indices both fit.
template <typename CryptoHashContainer>
bool add_entries(const std::vector<tx_blob_entry>& txs, const CryptoHashContainer& block_tx_hashes,
                 bool allow_pruned, pool_supplement& supplement) {
  // The checks that need no chain outputs must run again for what is added.
  supplement.nic_verified_hf_version = pool_supplement::no_version;
  // An upper bound alone: fewer blobs than hashes are accepted at this point.
  if (txs.size() > block_tx_hashes.size()) {
    MERROR("Failed to make pool supplement: Too many transaction blobs!");
    return false;
  }
  for (const tx_blob_entry& entry : txs) {
    if (is_pruned_entry(entry) && !allow_pruned) {
      MERROR("Pruned transaction not allowed here");
      return false;
    }
    transaction tx;
    crypto::hash id;
    if (!parse_entry(entry, tx, id)) {
      MERROR("failed to parse and/or validate transaction: " << peer_blob_text(entry.blob));
      return false;
    }
    if (block_tx_hashes.count(id) == 0) {
      MERROR("transaction " << id << " not in block");
      return false;
    }
    supplement.txs_by_txid.emplace(id, std::make_pair(std::move(tx), entry.blob));  // a repeat keeps the first
  }
  return true;
}

}  // namespace

bool make_pool_supplement_from_block_entry(const std::vector<tx_blob_entry>& txs,
                                           const std::unordered_set<crypto::hash>& block_tx_hashes,
                                           bool allow_pruned, pool_supplement& supplement) {
  return add_entries(txs, block_tx_hashes, allow_pruned, supplement);
}

bool make_pool_supplement_from_block_entry(const std::vector<tx_blob_entry>& txs,
                                           const std::unordered_map<crypto::hash, std::size_t>& block_tx_hashes,
                                           bool allow_pruned, pool_supplement& supplement) {
  return add_entries(txs, block_tx_hashes, allow_pruned, supplement);
}

bool make_full_pool_supplement_from_block_entry(const block_complete_entry& entry, pool_supplement& supplement) {
  block b;
  if (!parse_and_validate_block_from_blob(to_blobdata_ref(entry.block), b)) {
    MERROR("sent bad block: failed to parse and/or validate block: " << peer_blob_text(entry.block));
    return false;
  }
  const std::unordered_set<crypto::hash> block_tx_hashes(b.tx_hashes.begin(), b.tx_hashes.end());
  // The set has already merged repeated hashes. A block listing A, A, B with two blobs passes this
  // test and is caught by the next one; with three blobs it fails here.
  if (block_tx_hashes.size() != entry.txs.size()) {
    MERROR("sent bad block entry: number of hashes is not equal number of tx blobs: " << peer_blob_text(entry.block));
    return false;
  }
  if (block_tx_hashes.size() != b.tx_hashes.size()) {
    MERROR("sent bad block entry: there are duplicate tx hashes in parsed block: " << peer_blob_text(entry.block));
    return false;
  }
  return make_pool_supplement_from_block_entry(entry.txs, block_tx_hashes, entry.pruned, supplement);
}

}  // namespace nodara
