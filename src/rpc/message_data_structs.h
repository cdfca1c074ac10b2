// The transaction pool's records for the ZeroMQ interface: pool transactions
// with their parsed form, and the key images they spend.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "nodara_basic/nodara_basic.h"

namespace nodara {
namespace rpc {

struct tx_in_pool {
  transaction tx;
  crypto::hash tx_hash{};
  std::uint64_t blob_size = 0;
  std::uint64_t weight = 0;
  std::uint64_t fee = 0;
  crypto::hash max_used_block_hash{};
  std::uint64_t max_used_block_height = 0;
  bool kept_by_block = false;
  crypto::hash last_failed_block_hash{};
  std::uint64_t last_failed_block_height = 0;
  std::uint64_t receive_time = 0;
  std::uint64_t last_relayed_time = 0;
  bool relayed = false;
  bool do_not_relay = false;
  bool double_spend_seen = false;
};

using key_images_with_tx_hashes = std::unordered_map<crypto::key_image, std::vector<crypto::hash>>;

}  // namespace rpc
}  // namespace nodara
