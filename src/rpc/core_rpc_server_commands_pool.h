// The bodies of the calls that list the pool's transactions, their hashes
// and the pool's statistics. The pool fills its own plain records; the keyed
// forms here add only the key maps.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "crypto/hash.h"
#include "rpc/core_rpc_server_commands.h"
#include "rpc/core_rpc_server_commands_defs.h"

namespace nodara {

struct rpc_client_request : rpc_body<rpc_client_request>, rpc_client_fields {
  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    client_keys(walk, self);
  }
};

// "/get_transaction_pool_hashes.bin": a JSON call whose hashes travel as one
// string of 32-byte hashes back to back.
struct COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN {
  using request_t = rpc_client_request;
  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    std::vector<crypto::hash> tx_hashes;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.blobs("tx_hashes", self.tx_hashes);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

// "/get_transaction_pool_hashes"
struct COMMAND_RPC_GET_TRANSACTION_POOL_HASHES {
  using request_t = rpc_client_request;
  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    std::vector<std::string> tx_hashes;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.field("tx_hashes", self.tx_hashes);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

// One pool transaction; "tx_blob" holds the blob as hexadecimal text.
struct tx_info_entry : rpc_body<tx_info_entry>, tx_info {
  tx_info_entry() = default;
  explicit tx_info_entry(tx_info info) : tx_info(std::move(info)) {}
  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("id_hash", self.id_hash);
    walk.field("tx_json", self.tx_json);
    walk.field("blob_size", self.blob_size);
    walk.field("weight", self.weight, std::uint64_t{0});
    walk.field("fee", self.fee);
    walk.field("max_used_block_id_hash", self.max_used_block_id_hash);
    walk.field("max_used_block_height", self.max_used_block_height);
    walk.field("kept_by_block", self.kept_by_block);
    walk.field("last_failed_height", self.last_failed_height);
    walk.field("last_failed_id_hash", self.last_failed_id_hash);
    walk.field("receive_time", self.receive_time);
    walk.field("relayed", self.relayed);
    walk.field("last_relayed_time", self.last_relayed_time);
    walk.field("do_not_relay", self.do_not_relay);
    walk.field("double_spend_seen", self.double_spend_seen);
    walk.field("tx_blob", self.tx_blob);
  }
};

struct spent_key_image_entry : rpc_body<spent_key_image_entry>, spent_key_image_info {
  spent_key_image_entry() = default;
  explicit spent_key_image_entry(spent_key_image_info info) : spent_key_image_info(std::move(info)) {}
  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("id_hash", self.id_hash);
    walk.field("txs_hashes", self.txs_hashes);
  }
};

struct txpool_histo_entry : rpc_body<txpool_histo_entry>, txpool_histo {
  txpool_histo_entry() = default;
  explicit txpool_histo_entry(const txpool_histo& bucket) : txpool_histo(bucket) {}
  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("txs", self.txs);
    walk.field("bytes", self.bytes);
  }
};

// The pool's statistics, with the age histogram in keyed buckets.
struct txpool_stats_section : rpc_body<txpool_stats_section> {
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
  std::vector<txpool_histo_entry> histo;
  std::uint32_t num_double_spends = 0;

  void assign(const txpool_stats& stats) {
    bytes_total = stats.bytes_total;
    bytes_min = stats.bytes_min;
    bytes_max = stats.bytes_max;
    bytes_med = stats.bytes_med;
    fee_total = stats.fee_total;
    oldest = stats.oldest;
    txs_total = stats.txs_total;
    num_failing = stats.num_failing;
    num_10m = stats.num_10m;
    num_not_relayed = stats.num_not_relayed;
    histo_98pc = stats.histo_98pc;
    histo.clear();
    histo.reserve(stats.histo.size());
    for (const txpool_histo& bucket : stats.histo) histo.emplace_back(bucket);
    num_double_spends = stats.num_double_spends;
  }

  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("bytes_total", self.bytes_total);
    walk.field("bytes_min", self.bytes_min);
    walk.field("bytes_max", self.bytes_max);
    walk.field("bytes_med", self.bytes_med);
    walk.field("fee_total", self.fee_total);
    walk.field("oldest", self.oldest);
    walk.field("txs_total", self.txs_total);
    walk.field("num_failing", self.num_failing);
    walk.field("num_10m", self.num_10m);
    walk.field("num_not_relayed", self.num_not_relayed);
    walk.field("histo_98pc", self.histo_98pc);
    walk.field("histo", self.histo);
    walk.field("num_double_spends", self.num_double_spends);
  }
};

// "/get_transaction_pool": every visible pool transaction and the key images
// they spend.
struct COMMAND_RPC_GET_TRANSACTION_POOL {
  using request_t = rpc_client_request;
  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    std::vector<tx_info_entry> transactions;
    std::vector<spent_key_image_entry> spent_key_images;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.field("transactions", self.transactions);
      walk.field("spent_key_images", self.spent_key_images);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

// "/get_transaction_pool_stats": "pool_stats" is written in every answer.
struct COMMAND_RPC_GET_TRANSACTION_POOL_STATS {
  using request_t = rpc_client_request;
  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    txpool_stats_section pool_stats;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.field("pool_stats", self.pool_stats);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

}  // namespace nodara
