// The core's semantic rules of one transaction: those that need no chain data.
#pragma once

#include <cstdint>

#include "nodara_basic/nodara_basic.h"
#include "nodara_core/tx_verification_context.h"

namespace nodara {

class core {
 public:
  // False, with the reason logged in "verify" and the failure flag set with
  // the invalid-input or invalid-output flag, when the transaction has no
  // inputs, inputs of a kind other than key inputs, invalid or overflowing
  // outputs, a RingCT signature whose commitment count differs from the
  // output count, a key image used twice or outside the prime-order subgroup,
  // a ring naming one member twice, or amounts where a version-2 transaction
  // carries none.
  static bool check_tx_semantic(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version);
};

}  // namespace nodara
