// The signed message of a RingCT signature finished by a key device, for the
// construction of signatures (see rctSigs_message.h for what it binds).
#pragma once

#include "ringct/rctSigs_message.h"

namespace hw {
class device;
}

namespace rct {

// The message finished by hwdev (its mlsag_prehash step). Throws as get_pre_mlsag_parts.
key get_pre_mlsag_hash(const rctSig& rv, hw::device& hwdev);

}  // namespace rct
