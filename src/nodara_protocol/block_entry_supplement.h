// The transactions a peer sends with a block, made ready for the core: each
// blob is parsed, hashed (a pruned one from its base and the hash of its
// missing prunable part) and matched against the block's own list before the
// core may use it as if it came from the pool while it checks the block.
//
// Every failure is a false result with one error line; the caller decides
// what happens to the peer. Entries added before a failure stay in the
// supplement.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crypto/hash.h"
#include "nodara_core/pool_supplement.h"
#include "nodara_protocol/defs/nodara_protocol_defs.h"

namespace nodara {

// Adds `txs` to the supplement, each of which must be one of the block's
// transactions (`block_tx_hashes`: a set of them, or a map of them to their
// index in the block). Pruned entries are refused unless `allow_pruned`.
// More entries than the block has distinct transactions fail before any
// parsing. A transaction given twice is kept once.
bool make_pool_supplement_from_block_entry(const std::vector<tx_blob_entry>& txs,
                                           const std::unordered_set<crypto::hash>& block_tx_hashes,
                                           bool allow_pruned, pool_supplement& supplement);
bool make_pool_supplement_from_block_entry(const std::vector<tx_blob_entry>& txs,
                                           const std::unordered_map<crypto::hash, std::size_t>& block_tx_hashes,
                                           bool allow_pruned, pool_supplement& supplement);

// A downloaded block entry: the block must parse, list each transaction once,
// and come with one blob per transaction (pruned exactly when the entry says
// so).
bool make_full_pool_supplement_from_block_entry(const block_complete_entry& entry, pool_supplement& supplement);

}  // namespace nodara
