// A block template maker for ledger tests, as the server's would be: a block
// of major version 1 (hashed with the slow hash, variant 0) whose miner
// transaction holds the extra nonce it was given, timestamped so the nonce
// sits at bytes 39 to 42 of the hashing blob.
#pragma once

#include <atomic>
#include <cstring>
#include <string>

#include "nodara_basic/tx_extra_utils.h"
#include "rpc/rpc_payment.h"

namespace test_support {

struct template_counter {
  std::atomic<int> made{0};
  bool fail = false;
  nodara::rpc_payment::template_maker maker() {
    return [this](const std::string& extra_nonce, nodara::block& b, std::uint64_t& seed_height,
                  crypto::hash& seed_hash) {
      if (fail) return false;
      const int n = ++made;
      b.major_version = 1;
      b.minor_version = 0;
      b.timestamp = 1700000000 + static_cast<std::uint64_t>(n);
      b.miner_tx.version = 1;
      b.miner_tx.unlock_time = 60;
      std::get<nodara::txin_gen>(b.miner_tx.vin.emplace_back(std::in_place_type<nodara::txin_gen>)).height = 5;
      if (!nodara::add_extra_nonce_to_tx_extra(b.miner_tx.extra, extra_nonce)) return false;
      seed_height = 64u * static_cast<std::uint64_t>(n);
      std::memset(seed_hash.data, n & 0xff, sizeof(seed_hash.data));
      return true;
    };
  }
};

}  // namespace test_support
