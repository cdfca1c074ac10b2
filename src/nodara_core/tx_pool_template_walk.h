// The choice of pool transactions for a new block: the walk from the
// best-paying transaction downwards that takes each one the caller may mine,
// that fits the weight limit, that from version 5 on does not lower the
// block's total reward, whose inputs are valid at the chain top and that
// spends no key image a transaction taken before it spends.
//
// The walk reads the pool through template_walk_source, so that what it
// decides depends only on the fee order, the stored records and the answers
// of the readiness check.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blockchain_db/txpool_tx_meta.h"
#include "crypto/hash.h"
#include "nodara_basic/nodara_basic.h"
#include "nodara_core/tx_pool_sorted.h"

namespace nodara {

// Below version 5 a block may weigh 130 % of the median, from version 5 on
// twice the median; 600 bytes are kept for the miner transaction. Unsigned
// 64-bit arithmetic, as the chain computes it.
std::uint64_t template_weight_limit(std::size_t median_weight, std::uint8_t version);

// The least total reward a grown template may have: the best one so far as a
// 32-bit float holds it (24 significant bits, rounded to nearest), read back
// as an integer. A grown template may thus lose a little to float rounding,
// or must gain a little, exactly as the network's miners decide.
std::uint64_t coinbase_acceptance_threshold(std::uint64_t best_coinbase);

class template_walk_source {
 public:
  virtual ~template_walk_source() = default;
  // The stored record of `id`; false when there is none.
  virtual bool get_meta(const crypto::hash& id, txpool_tx_meta_t& meta) = 0;
  // Whether the transaction's inputs are valid at the chain top; when they
  // are, `tx` holds the parsed transaction. May update `meta` (failure marks,
  // newest used block) and store it. What it throws leaves the walk.
  virtual bool ready(const crypto::hash& id, txpool_tx_meta_t& meta, transaction& tx) = 0;
};

struct template_walk_params {
  std::size_t median_weight = 0;
  std::uint64_t already_generated_coins = 0;
  std::uint8_t version = 0;
  bool include_do_not_relay = false;  // take relay method none too
  bool allow_stem = false;            // take stem entries too
};

struct template_walk_result {
  std::uint64_t total_weight = 0;
  std::uint64_t fee = 0;
  std::uint64_t expected_reward = 0;
};

// Walks `sorted` from its first entry and appends the chosen ids to
// `bl.tx_hashes`. False only when the reward of an empty block cannot be
// computed (nothing is appended then).
bool walk_block_template(const sorted_tx_container& sorted, const template_walk_params& params,
                         template_walk_source& source, block& bl, template_walk_result& result);

// A missing record is logged once per process; tests start that count afresh.
void reset_missing_meta_log_for_tests();

}  // namespace nodara
