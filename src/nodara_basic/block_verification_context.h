// The outcome of handling one block. The caller clears the flags; the chain
// only sets them (and clears added-to-main-chain before it files a block as
// alternative). The built-in miner reads it too, so it lives with the block.
#pragma once

#include <cstdint>

namespace nodara {

// Why a block is kept off the chain though nobody is to blame for it: not
// the block, and not whoever sent it. Nobody is charged, nothing is filed as
// invalid, and the block may be taken when it comes again (except after
// damage, which only the operator mends).
enum class blameless_reason : std::uint8_t {
  none,            // no such reason: the block's own checks say how it fared
  store_failed,    // the store could not keep it (it could not open, write or commit the block's batch:
                   // a full disk or map, a write refused); a later try may succeed
  store_damaged,   // the store was found damaged where the block's handling read it: no later try can
                   // succeed before the operator mends the store
  node_failed,     // this machine could not do the work (the memory the block's proof-of-work hash needs)
  ahead_of_clock,  // refused (m_verification_failed is set) only because its timestamp lies further
                   // ahead of this node's clock than a block may, its proof of work sound: this node's
                   // clock or its sender's is wrong, and the block may be taken later
};

// Whether the reason is this node's own failure, its store's or its
// machine's, rather than the block's timing.
constexpr bool is_node_failure(blameless_reason why) {
  return why == blameless_reason::store_failed || why == blameless_reason::store_damaged ||
         why == blameless_reason::node_failed;
}

struct block_verification_context {
  bool m_added_to_main_chain = false;
  bool m_verification_failed = false;
  bool m_marked_as_orphaned = false;
  bool m_already_exists = false;
  bool m_partial_block_reward = false;
  bool m_bad_pow = false;
  bool m_missing_txs = false;
  // Set when the block was kept off the chain with nobody to blame.
  blameless_reason m_blameless_reason = blameless_reason::none;
};

}  // namespace nodara
