// The message every ring signature of a RingCT signature signs: one 32-byte key per
// transaction, binding the transaction prefix hash (rv.message), the serialized base
// part (type, fee, amounts, commitments and the type-2 pseudo outputs) and every range
// proof key except the proofs' V. Changing any of these after signing invalidates every
// ring signature of the transaction.
//
// The last step is the key device's (rctSigs_message_device.h): it receives the
// serialized base, the input and output counts, the three partial hashes and the
// commitments. The software device, the one every process registers as "default",
// hashes only the three partial hashes, as get_pre_mlsag_hash(rv) below does.
#pragma once

#include <cstddef>
#include <string>

#include "ringct/rctTypes.h"

namespace rct {

// What the device's last step receives. hashes: rv.message, the hash of base_blob, the
// hash of the range proof keys, in this order.
struct pre_mlsag_parts {
  std::string base_blob;
  std::size_t inputs = 0;
  std::size_t outputs = 0;
  keyV hashes;
};

// Throws std::runtime_error (after an error line in "ringct") with "Empty mixRing" when
// rv has no ring, or "Failed to serialize rctSigBase" when the base does not fit its
// counts. inputs is the row count of mixRing for the simple types, the length of its
// first row otherwise.
pre_mlsag_parts get_pre_mlsag_parts(const rctSig& rv);

// The message as the software device finishes it: Keccak-256 of the three hashes (96
// bytes), not reduced. The verifiers use this form. Throws as get_pre_mlsag_parts.
key get_pre_mlsag_hash(const rctSig& rv);

}  // namespace rct
