// The outcome of handling one block. The caller clears the flags; the chain
// only sets them (and clears added-to-main-chain before it files a block as
// alternative, and the timestamp's refusal of a block it finds only ahead
// of the clock). The built-in miner reads it too, so it lives with the block.
#pragma once

#include "nodara_basic/failure_kind.h"

namespace nodara {

struct block_verification_context {
  bool m_added_to_main_chain = false;
  bool m_verification_failed = false;
  bool m_marked_as_orphaned = false;
  bool m_already_exists = false;
  bool m_partial_block_reward = false;
  bool m_bad_pow = false;
  bool m_missing_txs = false;
  // Set when the block was kept off the chain with nobody to blame: by the
  // clock, the store or this machine (never `sender`: the block's own checks
  // set m_verification_failed). Nobody is charged, nothing is filed as
  // invalid, and the block may be taken when it comes again (except after
  // damage, which only the operator mends).
  failure_kind m_failure = failure_kind::none;
};

// Whose failure kept the block off the chain: what the context says of a
// failure nobody is to blame for, the sender's when the block's own checks
// refused it, none otherwise.
constexpr failure_kind failure_of(const block_verification_context& bvc) {
  if (bvc.m_failure != failure_kind::none) return bvc.m_failure;
  return bvc.m_verification_failed ? failure_kind::sender : failure_kind::none;
}

}  // namespace nodara
