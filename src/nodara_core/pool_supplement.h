// The transactions supplied with a block that the pool does not hold, keyed by
// transaction id. The non-input checks of a supplement need to run once per
// hard-fork version however often its block is handled, so the supplement
// remembers the version at which they last passed.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>

#include "crypto/hash.h"
#include "nodara_basic/blobdatatype.h"
#include "nodara_basic/nodara_basic.h"

namespace nodara {

struct pool_supplement {
  // 0 is no hard-fork version, so the first check of a new supplement runs.
  static constexpr std::uint8_t no_version = 0;

  std::unordered_map<crypto::hash, std::pair<transaction, blobdata>> txs_by_txid;
  std::uint8_t nic_verified_hf_version = no_version;
};

}  // namespace nodara
