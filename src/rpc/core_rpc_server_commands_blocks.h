// The bodies of the JSON-RPC calls that describe blocks: the header summary
// every one of them answers with, and the requests and responses of the
// last-header, header-by-hash, header-by-height, header-range and block calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rpc/core_rpc_server_commands.h"

namespace nodara {

// A block's header with the chain's figures about it. A weight of 0 is not
// written: a block of an alternative chain has no long-term weight.
struct block_header_response : rpc_body<block_header_response> {
  std::uint8_t major_version = 0;
  std::uint8_t minor_version = 0;
  std::uint64_t timestamp = 0;
  std::string prev_hash;
  std::uint32_t nonce = 0;
  bool orphan_status = false;
  std::uint64_t height = 0;
  std::uint64_t depth = 0;
  std::string hash;
  std::uint64_t difficulty = 0;
  std::string wide_difficulty;
  std::uint64_t difficulty_top64 = 0;
  std::uint64_t cumulative_difficulty = 0;
  std::string wide_cumulative_difficulty;
  std::uint64_t cumulative_difficulty_top64 = 0;
  std::uint64_t reward = 0;
  std::uint64_t block_size = 0;
  std::uint64_t block_weight = 0;
  std::uint64_t num_txes = 0;
  std::string pow_hash;
  std::uint64_t long_term_weight = 0;
  std::string miner_tx_hash;
  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("major_version", self.major_version);
    walk.field("minor_version", self.minor_version);
    walk.field("timestamp", self.timestamp);
    walk.field("prev_hash", self.prev_hash);
    walk.field("nonce", self.nonce);
    walk.field("orphan_status", self.orphan_status);
    walk.field("height", self.height);
    walk.field("depth", self.depth);
    walk.field("hash", self.hash);
    walk.field("difficulty", self.difficulty);
    walk.field("wide_difficulty", self.wide_difficulty);
    walk.field("difficulty_top64", self.difficulty_top64);
    walk.field("cumulative_difficulty", self.cumulative_difficulty);
    walk.field("wide_cumulative_difficulty", self.wide_cumulative_difficulty);
    walk.field("cumulative_difficulty_top64", self.cumulative_difficulty_top64);
    walk.field("reward", self.reward);
    walk.field("block_size", self.block_size);
    walk.field("block_weight", self.block_weight, std::uint64_t(0));
    walk.field("num_txes", self.num_txes);
    walk.field("pow_hash", self.pow_hash);
    walk.field("long_term_weight", self.long_term_weight, std::uint64_t(0));
    walk.field("miner_tx_hash", self.miner_tx_hash);
  }
};

// The response of the calls that answer one header.
struct rpc_one_header_response : rpc_body<rpc_one_header_response>, rpc_credit_reply_fields {
  block_header_response block_header;
  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    credit_reply_keys(walk, self);
    walk.field("block_header", self.block_header);
  }
};

struct COMMAND_RPC_GET_LAST_BLOCK_HEADER {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    bool fill_pow_hash = false;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
      walk.field("fill_pow_hash", self.fill_pow_hash, false);
    }
  };
  using response_t = rpc_one_header_response;
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

struct COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    std::string hash;
    std::vector<std::string> hashes;
    bool fill_pow_hash = false;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
      walk.field("hash", self.hash);
      walk.field("hashes", self.hashes);
      walk.field("fill_pow_hash", self.fill_pow_hash, false);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    block_header_response block_header;
    std::vector<block_header_response> block_headers;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.field("block_header", self.block_header);
      walk.field("block_headers", self.block_headers);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

struct COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    std::uint64_t height = 0;
    bool fill_pow_hash = false;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
      walk.field("height", self.height);
      walk.field("fill_pow_hash", self.fill_pow_hash, false);
    }
  };
  using response_t = rpc_one_header_response;
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

struct COMMAND_RPC_GET_BLOCK_HEADERS_RANGE {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    std::uint64_t start_height = 0;
    std::uint64_t end_height = 0;
    bool fill_pow_hash = false;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
      walk.field("start_height", self.start_height);
      walk.field("end_height", self.end_height);
      walk.field("fill_pow_hash", self.fill_pow_hash, false);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    std::vector<block_header_response> headers;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.field("headers", self.headers);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

struct COMMAND_RPC_GET_BLOCK {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    std::string hash;
    std::uint64_t height = 0;
    bool fill_pow_hash = false;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
      walk.field("hash", self.hash);
      walk.field("height", self.height);
      walk.field("fill_pow_hash", self.fill_pow_hash, false);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    block_header_response block_header;
    std::string miner_tx_hash;
    std::vector<std::string> tx_hashes;
    std::string blob;
    std::string json;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.field("block_header", self.block_header);
      walk.field("miner_tx_hash", self.miner_tx_hash);
      walk.field("tx_hashes", self.tx_hashes);
      walk.field("blob", self.blob);
      walk.field("json", self.json);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

}  // namespace nodara
