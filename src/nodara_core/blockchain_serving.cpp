// Reading stored blocks and transactions for peers, the servers and the core:
// a block by hash (falling back to the alternative blocks), blocks by height
// range or hash list, transactions as full or pruned blobs, as entries with
// their prunable hash, parsed, or split into their two parts, and the answer
// to a peer's object request. Whatever cannot be found is listed as missed;
// output vectors are appended to, never cleared. A stored block that does not
// parse or does not hash to its recorded id is damage of the store, said
// where it is found and never served (stored_block.h).
#include "blockchain_db/db_txn_scope.h"
#include "blockchain_db/stored_block.h"
#include "common/pruning.h"
#include "log/log_rate_limit.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/blockchain.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

namespace {

// The blob of one transaction, pruned or whole; false when it is not stored.
bool fill(const BlockchainDB& db, const crypto::hash& tx_hash, blobdata& tx, bool pruned) {
  if (pruned) {
    if (!db.get_pruned_tx_blob(tx_hash, tx)) {
      MDEBUG("Pruned transaction blob not found for " << tx_hash);
      return false;
    }
  } else if (!db.get_tx_blob(tx_hash, tx)) {
    MDEBUG("Transaction blob not found for " << tx_hash);
    return false;
  }
  return true;
}

}  // namespace

bool Blockchain::get_block_by_hash(const crypto::hash& h, block& blk, bool* orphan) const {
  MTRACE("Blockchain::get_block_by_hash");
  lattis::scoped_lock lock(m_chain_lock);
  // A damaged block, of the main chain or an alternative one, is not found,
  // for every caller's own refusal; the store said where.
  try {
    try {
      blk = m_db->get_block(h);
      if (orphan) *orphan = false;
      return true;
    } catch (const BLOCK_DNE&) {
      blobdata blob;
      if (!m_db->get_alt_block(h, nullptr, &blob)) return false;
      if (!sound_alt_block(m_db->damage_log(), to_blobdata_ref(blob), h, blk)) return false;
      if (orphan) *orphan = true;
      return true;
    }
  } catch (const DB_DAMAGED&) {
    return false;
  } catch (const std::exception& e) {
    MERROR("Something went wrong fetching block by hash: " << e.what());
    throw;
  } catch (...) {
    MERROR("Something went wrong fetching block hash by hash");
    throw;
  }
}

bool Blockchain::get_blocks(std::uint64_t start_offset, std::size_t count, std::vector<block_blob_pair>& blocks) const {
  MTRACE("Blockchain::get_blocks");
  lattis::scoped_lock lock(m_chain_lock);
  const std::uint64_t height = m_db->height();
  if (start_offset >= height) return false;
  blocks.reserve(blocks.size() + (height - start_offset));
  for (std::uint64_t i = start_offset; i < start_offset + count && i < height; ++i) {
    try {
      blocks.emplace_back(m_db->get_block_blob_from_height(i), block());
      require_sound_block(m_db->damage_log(), to_blobdata_ref(blocks.back().first), i,
                          m_db->get_block_hash_from_height(i), blocks.back().second);
    } catch (const DB_DAMAGED&) {
      return false;
    }
  }
  return true;
}

bool Blockchain::get_blocks(std::uint64_t start_offset, std::size_t count, std::vector<block_blob_pair>& blocks,
                            std::vector<blobdata>& txs) const {
  MTRACE("Blockchain::get_blocks");
  lattis::scoped_lock lock(m_chain_lock);
  if (start_offset >= m_db->height()) return false;
  if (!get_blocks(start_offset, count, blocks)) return false;
  for (const block_blob_pair& entry : blocks) {
    std::vector<crypto::hash> missed_ids;
    get_transactions_blobs(entry.second.tx_hashes, txs, missed_ids, /*pruned=*/false);
    if (!missed_ids.empty()) {
      MERROR("has missed transactions in own block in main blockchain");
      return false;
    }
  }
  return true;
}

bool Blockchain::read_block_of(const crypto::hash& id, std::vector<block_blob_pair>& blocks) const {
  try {
    std::uint64_t height = 0;
    if (!m_db->block_exists(id, &height)) return false;
    block_blob_pair read(m_db->get_block_blob_from_height(height), block());
    require_sound_block(m_db->damage_log(), to_blobdata_ref(read.first), height,
                        m_db->get_block_hash_from_height(height), read.second);
    blocks.push_back(std::move(read));
    return true;
  } catch (const DB_DAMAGED&) {
    return false;
  }
}

bool Blockchain::get_blocks(const std::vector<crypto::hash>& block_ids, std::vector<block_blob_pair>& blocks,
                            std::vector<crypto::hash>& missed_bs) const {
  MTRACE("Blockchain::get_blocks");
  lattis::scoped_lock lock(m_chain_lock);
  blocks.reserve(blocks.size() + block_ids.size());
  try {
    for (const crypto::hash& id : block_ids) {
      if (!read_block_of(id, blocks)) missed_bs.push_back(id);
    }
  } catch (const std::exception& e) {
    MCERROR_LIMITED(KAVREL_DEFAULT_LOG_CATEGORY, "Error reading blocks: " << e.what());
    return false;
  }
  return true;
}

bool Blockchain::get_transactions_blobs(const std::vector<crypto::hash>& txs_ids, std::vector<blobdata>& txs,
                                        std::vector<crypto::hash>& missed_txs, bool pruned) const {
  MTRACE("Blockchain::get_transactions_blobs");
  lattis::scoped_lock lock(m_chain_lock);
  txs.reserve(txs.size() + txs_ids.size());
  try {
    for (const crypto::hash& tx_hash : txs_ids) {
      blobdata tx;
      if (fill(*m_db, tx_hash, tx, pruned))
        txs.push_back(std::move(tx));
      else
        missed_txs.push_back(tx_hash);
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool Blockchain::get_transactions_blobs(const std::vector<crypto::hash>& txs_ids, std::vector<tx_blob_entry>& txs,
                                        std::vector<crypto::hash>& missed_txs, bool pruned) const {
  MTRACE("Blockchain::get_transactions_blobs");
  lattis::scoped_lock lock(m_chain_lock);
  txs.reserve(txs.size() + txs_ids.size());
  for (const crypto::hash& tx_hash : txs_ids) {
    tx_blob_entry entry;
    if (!fill(*m_db, tx_hash, entry.blob, pruned)) {
      missed_txs.push_back(tx_hash);
      continue;
    }
    if (!pruned) {
      txs.push_back(std::move(entry));
      continue;
    }
    if (is_v1_tx(entry.blob)) {
      // A version-1 transaction has no prunable part to leave out: it is
      // served whole.
      blobdata prunable;
      if (!m_db->get_prunable_tx_blob(tx_hash, prunable)) {
        MDEBUG("Prunable transaction blob not found for " << tx_hash);
        missed_txs.push_back(tx_hash);
        continue;
      }
      entry.blob.append(prunable);
    } else if (!m_db->get_prunable_tx_hash(tx_hash, entry.prunable_hash)) {
      MDEBUG("Prunable transaction data hash not found for " << tx_hash);
      missed_txs.push_back(tx_hash);
      continue;
    }
    txs.push_back(std::move(entry));
  }
  return true;
}

bool Blockchain::get_transactions(const std::vector<crypto::hash>& txs_ids, std::vector<transaction>& txs,
                                  std::vector<crypto::hash>& missed_txs, bool pruned) const {
  MTRACE("Blockchain::get_transactions");
  lattis::scoped_lock lock(m_chain_lock);
  return get_transactions_in_snapshot(txs_ids, txs, missed_txs, pruned);
}

bool Blockchain::get_transactions_in_snapshot(const std::vector<crypto::hash>& txs_ids, std::vector<transaction>& txs,
                                              std::vector<crypto::hash>& missed_txs, bool pruned) const {
  txs.reserve(txs.size() + txs_ids.size());
  try {
    for (const crypto::hash& tx_hash : txs_ids) {
      blobdata tx;
      const bool found = pruned ? m_db->get_pruned_tx_blob(tx_hash, tx) : m_db->get_tx_blob(tx_hash, tx);
      if (!found) {
        missed_txs.push_back(tx_hash);
        continue;
      }
      txs.emplace_back();
      const bool parsed = pruned ? parse_and_validate_tx_base_from_blob(to_blobdata_ref(tx), txs.back(),
                                                                        /*apply_size_limit=*/false,
                                                                        /*refuse_trailing_data=*/false)
                                 : parse_and_validate_tx_from_blob(to_blobdata_ref(tx), txs.back(),
                                                                   /*apply_size_limit=*/false);
      if (!parsed) {
        MERROR("Invalid transaction");
        return false;
      }
    }
  } catch (const DB_DAMAGED&) {
    return false;  // said where it was found
  } catch (const std::exception& e) {
    MCERROR_LIMITED(KAVREL_DEFAULT_LOG_CATEGORY, "Error reading transactions: " << e.what());
    return false;
  }
  return true;
}

objects_served Blockchain::handle_get_objects(const NOTIFY_REQUEST_GET_OBJECTS::request_t& arg,
                                              NOTIFY_RESPONSE_GET_OBJECTS::request_t& rsp) {
  MTRACE("Blockchain::handle_get_objects");
  // Every way the store fails here is this node's trouble, said here (or,
  // for damage, where it was found), never the asking peer's.
  try {
    lattis::scoped_lock lock(m_chain_lock);
    db_rtxn_scope rtxn(*m_db);
    rsp.current_blockchain_height = m_db->height();

    std::vector<block_blob_pair> blocks;
    if (!get_blocks(arg.blocks, blocks, rsp.missed_ids)) return objects_served::store_failed;

    const std::uint32_t pruning_seed = m_db->get_blockchain_pruning_seed();
    for (block_blob_pair& bl : blocks) {
      rsp.blocks.emplace_back();
      block_complete_entry& entry = rsp.blocks.back();
      entry.pruned = arg.prune;
      std::vector<crypto::hash> missed_tx_ids;
      get_transactions_blobs(bl.second.tx_hashes, entry.txs, missed_tx_ids, arg.prune);
      if (!missed_tx_ids.empty()) {
        const std::uint64_t block_height = get_block_height(bl.second);
        rsp.missed_ids.insert(rsp.missed_ids.end(), missed_tx_ids.begin(), missed_tx_ids.end());
        // A pruned node that is asked for the whole transactions of a block
        // it keeps pruned simply does not have them.
        if (!tools::has_unpruned_block(block_height, rsp.current_blockchain_height, pruning_seed))
          return objects_served::pruned_here;
        MCERROR_LIMITED(KAVREL_DEFAULT_LOG_CATEGORY, "Error retrieving blocks, missed "
                                                         << missed_tx_ids.size() << " transactions for block with hash: "
                                                         << get_block_hash(bl.second) << "\n");
        return objects_served::store_failed;
      }
      entry.block = std::move(bl.first);
      entry.block_weight = arg.prune ? m_db->get_block_weight(get_block_height(bl.second)) : 0;
    }
    return objects_served::served;
  } catch (const DB_DAMAGED&) {
    return objects_served::store_failed;  // said where it was found
  } catch (const std::exception& e) {
    MCERROR_LIMITED(KAVREL_DEFAULT_LOG_CATEGORY, "Error serving blocks to a peer: " << e.what());
    return objects_served::store_failed;
  }
}

std::size_t Blockchain::get_total_transactions() const {
  MTRACE("Blockchain::get_total_transactions");
  return m_db->get_tx_count();
}

}  // namespace nodara
