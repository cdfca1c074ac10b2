// A run of main-chain blocks as a wallet downloads them: each block's blob,
// its transactions' blobs and the global output indices of its miner
// transaction and of each of its transactions, read in one walk over the
// store's tables and handed over as views into the store's records.
//
// The walk reads everything through the calling thread's read transaction:
// a caller that opened one before (under the chain's lock, so that the chain
// stood still while it did) gets blocks, transactions and indices of that one
// snapshot, whatever blocks are added or popped meanwhile. The views live
// only until the visitor returns.
//
// Every block handed over hashes to the id the snapshot records for its
// height: one that does not is damage of the store, and ends the walk with
// DB_DAMAGED (stored_block.h). Each block is hashed at its first serve
// since the store opened, not again while its recorded id stays the same
// (verified_block_ids.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "nodara_basic/blobdatatype.h"

namespace nodara {

// Which blocks a walk serves, bounded as a chain supplement is: at most
// `max_blocks`; past `min_blocks`, no block once `max_bytes` of blobs are
// served, and none after the one that reaches `max_txs` transactions (miner
// transactions not counted).
struct served_blocks_query {
  std::uint64_t start_height = 0;
  std::size_t min_blocks = 0;
  std::size_t max_blocks = 0;
  std::size_t max_txs = 0;
  std::size_t max_bytes = 0;
  bool pruned = false;          // the transactions' pruned parts alone
  bool output_indices = false;  // the indices too
};

// The global output indices of one transaction: `count` 8-byte little-endian
// numbers at `bytes`, as the store keeps them (not aligned).
struct stored_output_indices {
  const std::uint8_t* bytes = nullptr;
  std::size_t count = 0;

  std::uint64_t at(std::size_t i) const {
    std::uint64_t v;
    std::memcpy(&v, bytes + 8 * i, sizeof(v));
    return v;
  }

  // The numbers into `list`, which takes their count.
  void copy_to(std::vector<std::uint64_t>& list) const {
    list.resize(count);
    for (std::size_t i = 0; i < count; ++i) list[i] = at(i);
  }
};

struct served_block_view {
  std::uint64_t height = 0;
  blobdata_ref blob;
  struct tx_parts {
    blobdata_ref pruned;
    blobdata_ref prunable;
  };
  // The miner transaction's stored parts (the prunable one, as for the other
  // transactions, unless the query is pruned; a miner transaction the chain
  // accepts has none).
  tx_parts miner;
  // The block's other transactions in its order: the pruned part, and the
  // prunable part unless the query is pruned (then empty). A whole
  // transaction's blob is the two joined.
  std::vector<tx_parts> txs;
  // When asked for: the miner transaction's, then one per transaction.
  std::vector<stored_output_indices> output_indices;
};

// What a walk hands each block to; an exception it throws ends the walk.
class served_blocks_visitor {
 public:
  virtual void visit(const served_block_view& block) = 0;

 protected:
  ~served_blocks_visitor() = default;
};

}  // namespace nodara
