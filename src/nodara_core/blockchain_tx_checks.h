// The chain's checks of one transaction that need no chain data, and the
// filling of a RingCT signature with what the wire format leaves out. The rest
// of the chain builds on these.
#pragma once

#include <cstdint>

#include "crypto/hash.h"
#include "nodara_basic/nodara_basic.h"
#include "nodara_core/tx_verification_context.h"
#include "ringct/rctTypes.h"

namespace nodara {

class Blockchain {
 public:
  // The output kinds, the RingCT type and its range-proof kind are allowed at
  // hard-fork version `hf_version`; otherwise false with the reason logged and
  // the failure and invalid-output flags set.
  static bool check_tx_outputs(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version);

  // Fills the RingCT signature of a version-2 transaction: the message (the
  // prefix hash), mixRing (one ring per input, in the orientation of the
  // type: member-major for the full type) and the key images of the ring
  // signatures from the inputs. False, logged in "blockchain", when the
  // version, the rings, the type or the signature counts do not fit.
  static bool expand_transaction_2(transaction& tx, const crypto::hash& tx_prefix_hash,
                                   const rct::ctkeyM& pubkeys);
};

}  // namespace nodara
