/*
 * Forwards prefix hashing to the given device; the form returning a hash fills a local through the
 * out-parameter form.
 */
#include "nodara_basic/device/tx_prefix_hash_device.h"

#include "device/device.h"

namespace nodara {

void get_transaction_prefix_hash(const transaction_prefix& tx, crypto::hash& h, hw::device& hwdev) {
  hwdev.get_transaction_prefix_hash(tx, h);
}

crypto::hash get_transaction_prefix_hash(const transaction_prefix& tx, hw::device& hwdev) {
  crypto::hash h{};
  get_transaction_prefix_hash(tx, h, hwdev);
  return h;
}

}  // namespace nodara
