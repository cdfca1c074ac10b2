// The outcome of checking one transaction (or the transactions supplied with a
// block) before it enters the pool or a block: which rule refused it. Every
// flag starts false; a check that refuses sets the failure flag and the flag
// naming the reason, and the RPC reports the reasons to the submitter.
#pragma once

namespace nodara {

struct tx_verification_context {
  bool m_verification_failed = false;
  bool m_too_big = false;         // reported as "too big"
  bool m_invalid_input = false;   // reported as "invalid input"
  bool m_invalid_output = false;  // an output, or its range proof kind, not allowed
};

}  // namespace nodara
