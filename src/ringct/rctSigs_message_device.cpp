/*
 * Computes the partial hashes in process and leaves the final hash to the key device, which fills
 * message.
 */
#include "ringct/rctSigs_message_device.h"

#include "device/device.h"

namespace rct {

key get_pre_mlsag_hash(const rctSig& rv, hw::device& hwdev) {
  pre_mlsag_parts parts = get_pre_mlsag_parts(rv);
  key message;
  hwdev.mlsag_prehash(parts.base_blob, parts.inputs, parts.outputs, parts.hashes, rv.outPk, message);
  return message;
}

}  // namespace rct
