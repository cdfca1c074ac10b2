// Both sides of finding the newest block two nodes share: the node's own
// sparse list of block ids (dense near the top, thinning out exponentially,
// ending with the genesis block), and the answer to a peer's list: the split
// height, and what follows it on this node's main chain as ids, a chain entry
// or blocks. Every answer is bounded.
#include "blockchain_db/db_txn_scope.h"
#include "blockchain_db/stored_block.h"
#include "common/pruning.h"
#include "log/misc_log_ex.h"
#include "nodara_core/blockchain.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
// The complaints about a peer's list bypass this category: they name net.p2p themselves.
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

namespace {
// Ids in one answer of the hash and chain-entry forms; the block form reserves
// no more entries than this.
constexpr std::size_t BLOCKS_IDS_SYNCHRONIZING_MAX_COUNT = 10000;
// Blocks the byte and transaction limits of the block form never cut below.
constexpr std::size_t BLOCKS_SYNCHRONIZING_MIN_COUNT = 3;
// Bytes of block and transaction blobs in one answer of the block form.
constexpr std::size_t FIND_BLOCKCHAIN_SUPPLEMENT_MAX_SIZE = 100 * 1024 * 1024;
}  // namespace

// Appends to ids, newest first, and sets current_height to the number of blocks, one more than the
// top height. An empty chain gives height 0, no ids and still true.
bool Blockchain::get_short_chain_history(std::list<crypto::hash>& ids, std::uint64_t& current_height) const {
  MTRACE("Blockchain::get_short_chain_history");
  lattis::scoped_lock lock(m_chain_lock);
  const std::uint64_t sz = m_db->height();
  current_height = sz;
  if (!sz) return true;

  db_rtxn_scope rtxn(*m_db);
  std::uint64_t back = 1, i = 0, step = 1;
  // The first eleven ids are consecutive, then the gap doubles each time. With 100 blocks the
  // heights are 99 down to 89, then 87, 83, 75, 59 and 27. The strict comparison stops before
  // height 0.
  while (back < sz) {
    ids.push_back(m_db->get_block_hash_from_height(sz - back));
    if (i < 10) {
      ++back;
    } else {
      step *= 2;
      back += step;
    }
    ++i;
  }
  // Added apart from the loop, so the genesis id appears exactly once, even on a chain of one
  // block. find_blockchain_supplement refuses a list that does not end with it.
  ids.push_back(m_db->get_block_hash_from_height(0));
  return true;
}

// The list must run from newest to oldest, since the first id found decides the split. On false
// starter_offset is left untouched, and the result does not tell a bad list from a failed lookup.
bool Blockchain::find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids, std::uint64_t& starter_offset) const {
  MTRACE("Blockchain::find_blockchain_supplement");
  lattis::scoped_lock lock(m_chain_lock);
  if (qblock_ids.empty()) {
    MCERROR("net.p2p", "Client sent wrong NOTIFY_REQUEST_CHAIN: m_block_ids.size()=" << qblock_ids.size()
                                                                                      << ", dropping connection");
    return false;
  }
  db_rtxn_scope rtxn(*m_db);
  const crypto::hash genesis = m_db->get_block_hash_from_height(0);
  // Both sides sharing the genesis block guarantees that a common block exists, so the search
  // below should always end in a match.
  if (qblock_ids.back() != genesis) {
    MCERROR("net.p2p", "Client sent wrong NOTIFY_REQUEST_CHAIN: genesis block mismatch: \nid: "
                           << qblock_ids.back() << ", \nexpected: " << genesis << ",\n dropping connection");
    return false;
  }
  for (const crypto::hash& id : qblock_ids) {
    std::uint64_t split_height = 0;
    try {
      if (m_db->block_exists(id, &split_height)) {
        starter_offset = split_height;
        return true;
      }
    } catch (const std::exception&) {
      // A failed lookup ends the search instead of moving on to the next id, which could report a
      // split older than the real one.
      MWARNING("Non-critical error trying to find block by hash in BlockchainDB, hash: " << id);
      return false;
    }
  }
  MERROR("Internal error handling connection, can't find split point");
  return false;
}

// Folds both failures, no shared block and a pruned one, into false. Callers that need to tell
// them apart use find_supplement_ids.
bool Blockchain::find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids,
                                            std::vector<crypto::hash>& hashes, std::vector<std::uint64_t>* weights,
                                            std::uint64_t& start_height, std::uint64_t& current_height,
                                            bool clip_pruned) const {
  return find_supplement_ids(qblock_ids, hashes, weights, start_height, current_height, clip_pruned) ==
         chain_supplement::found;
}

// Appends ids, and weights when the pointer is not null, beginning with the shared block itself
// and not the one after it. The heights may already be set when the answer is shared_block_pruned.
chain_supplement Blockchain::find_supplement_ids(const std::list<crypto::hash>& qblock_ids,
                                                 std::vector<crypto::hash>& hashes,
                                                 std::vector<std::uint64_t>* weights, std::uint64_t& start_height,
                                                 std::uint64_t& current_height, bool clip_pruned) const {
  MTRACE("Blockchain::find_blockchain_supplement");
  // The split and the heights are found while the chain stands still; the
  // ids and weights are read after, from the same snapshot.
  lattis::scoped_lock lock(m_chain_lock);
  // Opened while the lock is held, so that the reads after the unlock still see the chain on which
  // the split was found.
  db_rtxn_scope rtxn(*m_db);
  // This call takes the chain lock again while it is held here, so the lock has to allow re-entry
  // by its own thread.
  if (!find_blockchain_supplement(qblock_ids, start_height)) return chain_supplement::no_shared_block;
  current_height = m_db->height();
  std::uint64_t stop_height = current_height;
  if (clip_pruned) {
    const std::uint32_t pruning_seed = m_db->get_blockchain_pruning_seed();
    // If the next height stored in full lies past the split, the shared block itself is pruned
    // here and there is nothing to begin from.
    if (start_height < tools::get_next_unpruned_block_height(start_height, current_height, pruning_seed)) {
      MDEBUG("We only have a pruned version of the common ancestor");
      return chain_supplement::shared_block_pruned;
    }
    // Ends the answer where the next pruned stretch begins, so a peer is not offered blocks this
    // node holds only in pruned form.
    stop_height = tools::get_next_pruned_block_height(start_height, current_height, pruning_seed);
  }
  // Gives back only this function's own hold. The chain-entry overload keeps its outer one until
  // the response is filled.
  lock.unlock();
  // From split 5000 to stop height 20000 the count is cut from 15000 to 10000, giving heights 5000
  // to 14999.
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>(stop_height - start_height, BLOCKS_IDS_SYNCHRONIZING_MAX_COUNT));
  // The range read below includes its last height, so a count of 0 would turn it into a range
  // ending before its start.
  if (count == 0) return chain_supplement::found;
  const std::vector<crypto::hash> ids = m_db->get_hashes_range(start_height, start_height + count - 1);
  hashes.insert(hashes.end(), ids.begin(), ids.end());
  if (weights) {
    // Read for the same start and count as the ids, so that the entries added to both vectors pair
    // up by position.
    const std::vector<std::uint64_t> read = m_db->get_block_weights(start_height, count);
    weights->insert(weights->end(), read.begin(), read.end());
  }
  return chain_supplement::found;
}

// Fills the response through find_supplement_ids and adds the chain's cumulative difficulty. Any
// result but found leaves the difficulty fields as they were.
chain_supplement Blockchain::find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids, bool clip_pruned,
                                                        NOTIFY_RESPONSE_CHAIN_ENTRY::request_t& resp) const {
  MTRACE("Blockchain::find_blockchain_supplement");
  lattis::scoped_lock lock(m_chain_lock);
  const chain_supplement result = find_supplement_ids(qblock_ids, resp.m_block_ids, &resp.m_block_weights,
                                                      resp.start_height, resp.total_height, clip_pruned);
  if (result == chain_supplement::found) {
    // The difficulty is that of the top block, even when the ids stop earlier because of the count
    // or pruning. A found split means at least one block, so the subtraction cannot wrap.
    const difficulty_type cumulative_difficulty = m_db->get_block_cumulative_difficulty(resp.total_height - 1);
    // The 128-bit value travels as two halves: 2^64 + 7 is sent as 7 here and 1 in the upper
    // field.
    resp.cumulative_difficulty = static_cast<std::uint64_t>(cumulative_difficulty & std::numeric_limits<std::uint64_t>::max());
    resp.cumulative_difficulty_top64 = static_cast<std::uint64_t>(cumulative_difficulty >> 64);
  }
  return result;
}

// Starts at req_start_block, or at the split with the peer's list when that is 0. New entries are
// appended to blocks; after a false result some may already be there and must not be used.
bool Blockchain::find_blockchain_supplement(std::uint64_t req_start_block, const std::list<crypto::hash>& qblock_ids,
                                            std::vector<block_blob_entry>& blocks, std::uint64_t& total_height,
                                            std::uint64_t& start_height, bool pruned, bool get_miner_tx_hash,
                                            std::size_t max_block_count, std::size_t max_tx_count) const {
  MTRACE("Blockchain::find_blockchain_supplement");
  lattis::scoped_lock lock(m_chain_lock);
  if (req_start_block > 0) {
    // The start must be an existing height, which also keeps the subtraction from total_height
    // below from wrapping.
    if (req_start_block >= m_db->height()) return false;
    start_height = req_start_block;
  } else if (!find_blockchain_supplement(qblock_ids, start_height)) {
    return false;
  }
  db_rtxn_scope rtxn(*m_db);
  total_height = m_db->height();
  // Only sizes the reservation, so a huge max_block_count cannot claim memory up front. The limits
  // on what is read are passed to get_blocks_from.
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(
      std::min<std::uint64_t>(max_block_count, total_height - start_height), BLOCKS_IDS_SYNCHRONIZING_MAX_COUNT));
  blocks.reserve(blocks.size() + count);
  // The caller's vector may already hold entries. This marks where the new ones begin, so with
  // first 2 and start height 500, entry 3 is height 501.
  const std::size_t first = blocks.size();
  // Damage of the store was said where it was found.
  try {
    if (!m_db->get_blocks_from(start_height, BLOCKS_SYNCHRONIZING_MIN_COUNT, max_block_count, max_tx_count,
                               FIND_BLOCKCHAIN_SUPPLEMENT_MAX_SIZE, blocks, pruned, true, get_miner_tx_hash)) {
      MERROR("Error getting blocks");
      return false;
    }
    // Each block is parsed and held against the id stored for its height before it may leave the
    // node; one damaged block fails the whole answer.
    for (std::size_t i = first; i < blocks.size(); ++i) {
      const std::uint64_t height = start_height + (i - first);
      block parsed;
      require_sound_block(m_db->damage_log(), to_blobdata_ref(blocks[i].first.first), height,
                          m_db->get_block_hash_from_height(height), parsed);
    }
  } catch (const DB_DAMAGED&) {
    return false;
  }
  return true;
}

// Takes the lock only to begin the read at a moment when no other thread is changing the chain.
// The lock goes when the constructor ends, while the read stays open in m_read.
chain_snapshot::chain_snapshot(const Blockchain& chain) {
  lattis::scoped_lock lock(chain.m_chain_lock);
  m_read.emplace(*chain.m_db);
}

// Hands the blocks to the visitor through the store's walk instead of gathering them in a vector.
// The start is chosen as in the block form above, but the result tells a missing start from a
// failing store, and standard exceptions do not leave the function.
supplement_served Blockchain::serve_blockchain_supplement(std::uint64_t req_start_block,
                                                          const std::list<crypto::hash>& qblock_ids, bool pruned,
                                                          std::size_t max_block_count, std::size_t max_tx_count,
                                                          std::uint64_t& total_height, std::uint64_t& start_height,
                                                          served_blocks_visitor& visitor) const {
  MTRACE("Blockchain::serve_blockchain_supplement");
  try {
    lattis::scoped_lock lock(m_chain_lock);
    db_rtxn_scope rtxn(*m_db);
    if (req_start_block > 0) {
      if (req_start_block >= m_db->height()) return supplement_served::no_start;
      start_height = req_start_block;
    } else if (!find_blockchain_supplement(qblock_ids, start_height)) {
      return supplement_served::no_start;
    }
    total_height = m_db->height();
    // The walk can take long and runs visitor code, so the chain is freed first; the read scope,
    // still open, keeps the view in which the start and total height were found.
    lock.unlock();
    served_blocks_query query;
    query.start_height = start_height;
    query.min_blocks = BLOCKS_SYNCHRONIZING_MIN_COUNT;
    query.max_blocks = max_block_count;
    query.max_txs = max_tx_count;
    query.max_bytes = FIND_BLOCKCHAIN_SUPPLEMENT_MAX_SIZE;
    query.pruned = pruned;
    query.output_indices = true;
    m_db->walk_served_blocks(query, visitor);
    return supplement_served::served;
  } catch (const DB_DAMAGED&) {
    return supplement_served::store_failed;  // said where it was found
  } catch (const std::exception& e) {
    MERROR("Error serving blocks: " << e.what());
    return supplement_served::store_failed;
  }
}

}  // namespace nodara
