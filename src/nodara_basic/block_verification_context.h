// The outcome of handling one block. The caller clears the flags; the chain
// only sets them (and clears added-to-main-chain before it files a block as
// alternative). The built-in miner reads it too, so it lives with the block.
#pragma once

namespace nodara {

struct block_verification_context {
  bool m_added_to_main_chain = false;
  bool m_verification_failed = false;
  bool m_marked_as_orphaned = false;
  bool m_already_exists = false;
  bool m_partial_block_reward = false;
  bool m_bad_pow = false;
  bool m_missing_txs = false;
  // The local store could not keep the block (it could not open, write or
  // commit the block's batch: a full disk or map, a write refused), or the
  // memory its proof-of-work hash needs could not be had: the block is not on
  // the chain, but nothing was found wrong with it, and whoever sent it is
  // not to blame.
  bool m_store_failed = false;
  // The store was found damaged where the block's handling read it (the
  // store failed, so m_store_failed is set too): no later try can succeed
  // before the operator mends the store.
  bool m_store_damaged = false;
  // Refused (m_verification_failed is set) only because its timestamp lies
  // further ahead of this node's clock than a block may, with its proof of
  // work sound: this node's clock may be behind, the block may be taken
  // later, and whoever sent it is not to blame.
  bool m_ahead_of_clock = false;
};

}  // namespace nodara
