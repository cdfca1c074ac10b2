// The prefix hash of a transaction as a key device computes it (a device
// that signs may show the prefix to its user first).
#pragma once

#include "crypto/hash.h"
#include "nodara_basic/nodara_basic.h"

namespace hw {
class device;
}

namespace nodara {

void get_transaction_prefix_hash(const transaction_prefix& tx, crypto::hash& h, hw::device& hwdev);
crypto::hash get_transaction_prefix_hash(const transaction_prefix& tx, hw::device& hwdev);

}  // namespace nodara
