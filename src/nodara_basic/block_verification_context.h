// The outcome of handling one block. The caller clears the flags; the chain
// only sets them (and clears added-to-main-chain before it files a block as
// alternative). The built-in miner reads it too, so it lives with the block.
#pragma once

#include <cstdint>

namespace nodara {

// Why a block is not on the chain when nothing was found wrong with it: the
// node's own store or machine failed, and whoever sent the block is not to
// blame.
enum class store_outcome : std::uint8_t {
  none,     // the store did its part: the block's own checks say how it fared
  failed,   // the store could not keep it (it could not open, write or commit the block's batch:
            // a full disk or map, a write refused); a later try may succeed
  damaged,  // the store was found damaged where the block's handling read it: no later try can
            // succeed before the operator mends the store
  node,     // this machine could not do the work (the memory the block's proof-of-work hash needs)
};

struct block_verification_context {
  bool m_added_to_main_chain = false;
  bool m_verification_failed = false;
  bool m_marked_as_orphaned = false;
  bool m_already_exists = false;
  bool m_partial_block_reward = false;
  bool m_bad_pow = false;
  bool m_missing_txs = false;
  // Set when the node's own store or machine kept the block off the chain.
  store_outcome m_store = store_outcome::none;
  // Refused (m_verification_failed is set) only because its timestamp lies
  // further ahead of this node's clock than a block may, with its proof of
  // work sound: this node's clock may be behind, the block may be taken
  // later, and whoever sent it is not to blame.
  bool m_ahead_of_clock = false;
};

}  // namespace nodara
