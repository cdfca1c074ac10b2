// The command structures of the RPC server that the chain reads and fills
// itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "ringct/rctTypes.h"

namespace nodara {

// One output named by its amount and its index among the outputs of that
// amount (every RingCT output has amount 0).
struct get_outputs_out {
  std::uint64_t amount = 0;
  std::uint64_t index = 0;
};

struct COMMAND_RPC_GET_OUTPUTS_BIN {
  struct request_t {
    std::vector<get_outputs_out> outputs;
    bool get_txid = false;
  };

  struct outkey {
    crypto::public_key key{};
    rct::key mask{};
    bool unlocked = false;
    std::uint64_t height = 0;
    crypto::hash txid{};
  };

  struct response_t {
    std::vector<outkey> outs;
  };
};

// The transaction pool's records for the RPC server.

// One pool transaction in the backlog: its weight, fee and seconds in the pool.
struct tx_backlog_entry {
  std::uint64_t weight = 0;
  std::uint64_t fee = 0;
  std::uint64_t time_in_pool = 0;
};

struct txpool_histo {
  std::uint32_t txs = 0;
  std::uint64_t bytes = 0;
};

// The pool's statistics; a fresh record has every field zero.
struct txpool_stats {
  std::uint64_t bytes_total = 0;
  std::uint32_t bytes_min = 0;
  std::uint32_t bytes_max = 0;
  std::uint32_t bytes_med = 0;
  std::uint64_t fee_total = 0;
  std::uint64_t oldest = 0;
  std::uint32_t txs_total = 0;
  std::uint32_t num_failing = 0;
  std::uint32_t num_10m = 0;
  std::uint32_t num_not_relayed = 0;
  std::uint64_t histo_98pc = 0;
  std::vector<txpool_histo> histo;
  std::uint32_t num_double_spends = 0;
};

// One pool transaction as the RPC server shows it.
struct tx_info {
  std::string id_hash;
  std::string tx_json;
  std::uint64_t blob_size = 0;
  std::uint64_t weight = 0;
  std::uint64_t fee = 0;
  std::string max_used_block_id_hash;
  std::uint64_t max_used_block_height = 0;
  bool kept_by_block = false;
  std::uint64_t last_failed_height = 0;
  std::string last_failed_id_hash;
  std::uint64_t receive_time = 0;
  bool relayed = false;
  std::uint64_t last_relayed_time = 0;
  bool do_not_relay = false;
  bool double_spend_seen = false;
  std::string tx_blob;
};

// A key image spent in the pool and the pool transactions that spend it.
struct spent_key_image_info {
  std::string id_hash;
  std::vector<std::string> txs_hashes;
};

}  // namespace nodara
