#include "nodara_basic/nodara_basic.h"

namespace nodara {

void transaction_prefix::reset() {
  version = 1;
  unlock_time = 0;
  vin.clear();
  vout.clear();
  extra.clear();
}

transaction::transaction() { reset(); }

// Copies keep exactly the caches that were valid in the source, each value
// stored before its flag.
transaction::transaction(const transaction& other)
    : transaction_prefix(other),
      hash_valid(false),
      prunable_hash_valid(false),
      blob_size_valid(false),
      signatures(other.signatures),
      rct_signatures(other.rct_signatures),
      pruned(other.pruned),
      unprunable_size(other.unprunable_size.load()),
      prefix_size(other.prefix_size.load()) {
  if (other.hash_valid) set_hash(other.hash);
  if (other.blob_size_valid) set_blob_size(other.blob_size);
  if (other.prunable_hash_valid) set_prunable_hash(other.prunable_hash);
}

// The flags are cleared before the source's are tested, so assigning a
// transaction to itself keeps its content and leaves every cache invalid.
transaction& transaction::operator=(const transaction& other) {
  version = other.version;
  unlock_time = other.unlock_time;
  if (this != &other) {
    vin = other.vin;
    vout = other.vout;
    extra = other.extra;
  }
  invalidate_caches();
  if (this != &other) {
    signatures = other.signatures;
    rct_signatures = other.rct_signatures;
  }
  if (other.hash_valid) set_hash(other.hash);
  if (other.prunable_hash_valid) set_prunable_hash(other.prunable_hash);
  if (other.blob_size_valid) set_blob_size(other.blob_size);
  pruned = other.pruned;
  unprunable_size.store(other.unprunable_size.load());
  prefix_size.store(other.prefix_size.load());
  return *this;
}

transaction::~transaction() = default;

void transaction::reset() {
  transaction_prefix::reset();
  signatures.clear();
  signatures.shrink_to_fit();
  rct_signatures.type = 0;  // the other RingCT members are left as they are
  invalidate_caches();
  pruned = false;
  unprunable_size.store(0);
  prefix_size.store(0);
}

void transaction::invalidate_caches() const {
  hash_valid = false;
  prunable_hash_valid = false;
  blob_size_valid = false;
}

block::block(const block& other)
    : block_header(other), hash_valid(false), miner_tx(other.miner_tx), tx_hashes(other.tx_hashes) {
  if (other.hash_valid) set_hash(other.hash);
}

block& block::operator=(const block& other) {
  if (this == &other) return *this;
  block_header::operator=(other);
  hash_valid = false;
  miner_tx = other.miner_tx;
  tx_hashes = other.tx_hashes;
  if (other.hash_valid) set_hash(other.hash);
  return *this;
}

}  // namespace nodara
