// The outcome of checking one transaction (or the transactions supplied with a
// block) before it enters the pool or a block: which rule refused it. Every
// flag starts false; a check that refuses sets the failure flag and the flag
// naming the reason, and the RPC reports the reasons to the submitter in this
// order.
#pragma once

#include "blockchain_db/txpool_tx_meta.h"
#include "nodara_basic/block_verification_context.h"
#include "nodara_basic/failure_kind.h"

namespace nodara {

// What the RPC answers tell a submitter whose transaction the store refused
// to keep.
inline constexpr const char STORE_FAILED_REASON[] = "the node could not store the transaction";

struct tx_verification_context {
  relay_method m_relay = relay_method::none;  // how the pool chose to relay an accepted transaction
  bool m_verification_failed = false;
  bool m_not_peer_offense = false;  // the failure is no offence of the peer that sent it
  // Set when the node's store could not keep it (store_failed: a full disk,
  // a map that cannot grow) or was found damaged (store_damaged: no later try
  // can succeed before the operator mends the store): no fault of the
  // transaction, which may well be valid.
  failure_kind m_failure = failure_kind::none;
  bool m_verification_impossible = false;
  bool m_added_to_pool = false;
  bool m_low_mixin = false;
  bool m_double_spend = false;
  bool m_invalid_input = false;   // reported as "invalid input"
  bool m_invalid_output = false;  // an output, or its range proof kind, not allowed
  bool m_too_big = false;         // reported as "too big"
  bool m_overspend = false;
  bool m_fee_too_low = false;
  bool m_too_few_outputs = false;
  bool m_tx_extra_too_big = false;
  bool m_nonzero_unlock_time = false;
};

}  // namespace nodara
