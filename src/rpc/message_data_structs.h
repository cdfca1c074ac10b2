// The records of the ZeroMQ interface: pool transactions with their parsed
// form and the key images they spend, blocks and transactions with where they
// were found, outputs, hard-fork state and histogram entries.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "nodara_basic/difficulty.h"
#include "nodara_basic/nodara_basic.h"
#include "ringct/rctTypes.h"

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

// A block with its transactions parsed, as get_blocks_fast sends them.
struct block_with_transactions {
  nodara::block block;
  std::vector<transaction> transactions;
};

// A transaction with where it was found.
struct transaction_info {
  nodara::transaction transaction;
  bool in_pool = false;
  std::uint64_t height = 0;
};

struct output_key_and_amount_index {
  std::uint64_t amount_index = 0;
  crypto::public_key key{};
};

struct amount_with_outputs {
  std::uint64_t amount = 0;
  std::vector<output_key_and_amount_index> outputs;
};

// A block header with where it stands in the chain. The full difficulty does
// not travel: the JSON carries its low 64 bits in `difficulty`.
struct block_header_record {
  std::uint64_t major_version = 0;
  std::uint64_t minor_version = 0;
  std::uint64_t timestamp = 0;
  crypto::hash prev_id{};
  std::uint32_t nonce = 0;
  std::uint64_t height = 0;
  std::uint64_t depth = 0;
  crypto::hash hash{};
  difficulty_type wide_difficulty = 0;
  std::uint64_t difficulty = 0;
  std::uint64_t reward = 0;
};

// The node's status as get_info reports it. Each 128-bit difficulty travels
// as its low 64 bits (the plain member beside it) and its high 64 bits.
struct daemon_info_record {
  std::uint64_t height = 0;
  std::uint64_t target_height = 0;
  std::uint64_t top_block_height = 0;
  difficulty_type wide_difficulty = 0;
  std::uint64_t difficulty = 0;
  std::uint64_t target = 0;
  std::uint64_t tx_count = 0;
  std::uint64_t tx_pool_size = 0;
  std::uint64_t alt_blocks_count = 0;
  std::uint64_t outgoing_connections_count = 0;
  std::uint64_t incoming_connections_count = 0;
  std::uint64_t white_peerlist_size = 0;
  std::uint64_t grey_peerlist_size = 0;
  bool mainnet = false;
  bool testnet = false;
  bool stagenet = false;
  std::string nettype;
  crypto::hash top_block_hash{};
  difficulty_type wide_cumulative_difficulty = 0;
  std::uint64_t cumulative_difficulty = 0;
  std::uint64_t block_size_limit = 0;
  std::uint64_t block_weight_limit = 0;
  std::uint64_t block_size_median = 0;
  std::uint64_t adjusted_time = 0;
  std::uint64_t block_weight_median = 0;
  std::uint64_t start_time = 0;
  std::string version;
};

// Output counts per block from `start_height` on (running totals when asked
// for), with `base` the total before `start_height`.
struct output_distribution_data {
  std::vector<std::uint64_t> distribution;
  std::uint64_t start_height = 0;
  std::uint64_t base = 0;
};

struct output_distribution_record {
  output_distribution_data data;
  std::uint64_t amount = 0;
  bool cumulative = false;  // what the request asked for; not part of the JSON
};

// A peer of the peer list; the address is an IPv4 address held as one number.
struct peer {
  std::uint64_t id = 0;
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  std::uint16_t rpc_port = 0;
  std::uint32_t rpc_credits_per_hash = 0;
  std::uint64_t last_seen = 0;
  std::uint32_t pruning_seed = 0;
};

struct hard_fork_info {
  std::uint8_t version = 0;
  bool enabled = false;
  std::uint32_t window = 0;
  std::uint32_t votes = 0;
  std::uint32_t threshold = 0;
  std::uint8_t voting = 0;
  std::uint32_t state = 0;
  std::uint64_t earliest_height = 0;
};

struct output_histogram_entry {
  std::uint64_t amount = 0;
  std::uint64_t total_count = 0;
  std::uint64_t unlocked_count = 0;
  std::uint64_t recent_count = 0;
};

struct output_amount_and_index {
  std::uint64_t amount = 0;
  std::uint64_t index = 0;
};

struct output_key_mask_unlocked {
  crypto::public_key key{};
  rct::key mask{};
  bool unlocked = false;
};

using key_images_with_tx_hashes = std::unordered_map<crypto::key_image, std::vector<crypto::hash>>;

}  // namespace rpc
}  // namespace nodara
