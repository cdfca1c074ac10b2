// The bodies of the calls through which wallets fetch transactions by id
// and submit new ones, and through which an operator empties the pool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rpc/core_rpc_server_commands.h"

namespace nodara {

// "/get_transactions", "/gettransactions"
struct COMMAND_RPC_GET_TRANSACTIONS {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    std::vector<std::string> txs_hashes;
    bool decode_as_json = false;
    bool prune = false;
    bool split = false;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
      walk.field("txs_hashes", self.txs_hashes);
      walk.field("decode_as_json", self.decode_as_json);
      walk.field("prune", self.prune, false);
      walk.field("split", self.split, false);
    }
  };

  // One found transaction: its place in the chain, or its state in the pool.
  struct entry : rpc_body<entry> {
    std::string tx_hash;
    std::string as_hex;
    std::string pruned_as_hex;
    std::string prunable_as_hex;
    std::string prunable_hash;
    std::string as_json;
    bool in_pool = false;
    bool double_spend_seen = false;
    std::uint64_t block_height = 0;
    std::uint64_t confirmations = 0;
    std::uint64_t block_timestamp = 0;
    std::uint64_t received_timestamp = 0;
    std::vector<std::uint64_t> output_indices;
    bool relayed = false;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("tx_hash", self.tx_hash);
      walk.field("as_hex", self.as_hex);
      walk.field("pruned_as_hex", self.pruned_as_hex);
      walk.field("prunable_as_hex", self.prunable_as_hex);
      walk.field("prunable_hash", self.prunable_hash);
      walk.field("as_json", self.as_json);
      walk.field("in_pool", self.in_pool);
      walk.field("double_spend_seen", self.double_spend_seen);
      if (self.in_pool) {
        walk.field("relayed", self.relayed);
        walk.field("received_timestamp", self.received_timestamp);
      } else {
        walk.field("block_height", self.block_height);
        walk.field("confirmations", self.confirmations);
        walk.field("block_timestamp", self.block_timestamp);
        walk.field("output_indices", self.output_indices);
      }
    }
  };

  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    std::vector<std::string> txs_as_hex;
    std::vector<std::string> txs_as_json;
    std::vector<std::string> missed_tx;
    std::vector<entry> txs;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.field("txs_as_hex", self.txs_as_hex);
      walk.field("txs_as_json", self.txs_as_json);
      walk.field("txs", self.txs);
      walk.field("missed_tx", self.missed_tx);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

// "flush_txpool": the named pool transactions, or all of them.
struct COMMAND_RPC_FLUSH_TRANSACTION_POOL {
  struct request_t : rpc_body<request_t> {
    std::vector<std::string> txids;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("txids", self.txids);
    }
  };
  using response_t = rpc_status_response;
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

// "/send_raw_transaction", "/sendrawtransaction"
struct COMMAND_RPC_SEND_RAW_TX {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    std::string tx_as_hex;
    bool do_not_relay = false;
    bool do_sanity_checks = true;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
      walk.field("tx_as_hex", self.tx_as_hex);
      walk.field("do_not_relay", self.do_not_relay, false);
      walk.field("do_sanity_checks", self.do_sanity_checks, true);
    }
  };

  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    std::string reason;
    bool not_relayed = false;
    bool low_mixin = false;
    bool double_spend = false;
    bool invalid_input = false;
    bool invalid_output = false;
    bool too_big = false;
    bool overspend = false;
    bool fee_too_low = false;
    bool too_few_outputs = false;
    bool sanity_check_failed = false;
    bool tx_extra_too_big = false;
    bool nonzero_unlock_time = false;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.field("reason", self.reason);
      walk.field("not_relayed", self.not_relayed);
      walk.field("low_mixin", self.low_mixin);
      walk.field("double_spend", self.double_spend);
      walk.field("invalid_input", self.invalid_input);
      walk.field("invalid_output", self.invalid_output);
      walk.field("too_big", self.too_big);
      walk.field("overspend", self.overspend);
      walk.field("fee_too_low", self.fee_too_low);
      walk.field("too_few_outputs", self.too_few_outputs);
      walk.field("sanity_check_failed", self.sanity_check_failed);
      walk.field("tx_extra_too_big", self.tx_extra_too_big);
      walk.field("nonzero_unlock_time", self.nonzero_unlock_time);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

}  // namespace nodara
