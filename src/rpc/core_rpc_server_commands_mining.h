// The bodies of the mining commands: the built-in miner's control, block
// templates and the data pools build their own from, the proof-of-work hash
// of a blob, block submission and block generation on a test chain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rpc/core_rpc_server_commands.h"

namespace nodara {

#define NODARA_RPC_BODY_TYPES                                  \
  using request = lattis::misc_utils::struct_init<request_t>;  \
  using response = lattis::misc_utils::struct_init<response_t>

struct COMMAND_RPC_START_MINING {
  struct request_t : rpc_body<request_t> {
    std::string miner_address;
    std::uint64_t threads_count = 0;
    bool do_background_mining = false;
    bool ignore_battery = false;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("miner_address", self.miner_address);
      walk.field("threads_count", self.threads_count);
      walk.field("do_background_mining", self.do_background_mining);
      walk.field("ignore_battery", self.ignore_battery);
    }
  };
  using response_t = rpc_status_response;
  NODARA_RPC_BODY_TYPES;
};

struct COMMAND_RPC_STOP_MINING {
  using request_t = rpc_empty_request;
  using response_t = rpc_status_response;
  NODARA_RPC_BODY_TYPES;
};

struct COMMAND_RPC_MINING_STATUS {
  using request_t = rpc_empty_request;
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    bool active = false;
    std::uint64_t speed = 0;
    std::uint32_t threads_count = 0;
    std::string address;
    std::string pow_algorithm;
    bool is_background_mining_enabled = false;
    std::uint8_t bg_idle_threshold = 0;
    std::uint8_t bg_min_idle_seconds = 0;
    bool bg_ignore_battery = false;
    std::uint8_t bg_target = 0;
    std::uint32_t block_target = 0;
    std::uint64_t block_reward = 0;
    std::uint64_t difficulty = 0;
    std::string wide_difficulty;
    std::uint64_t difficulty_top64 = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("active", self.active);
      walk.field("speed", self.speed);
      walk.field("threads_count", self.threads_count);
      walk.field("address", self.address);
      walk.field("pow_algorithm", self.pow_algorithm);
      walk.field("is_background_mining_enabled", self.is_background_mining_enabled);
      walk.field("bg_idle_threshold", self.bg_idle_threshold);
      walk.field("bg_min_idle_seconds", self.bg_min_idle_seconds);
      walk.field("bg_ignore_battery", self.bg_ignore_battery);
      walk.field("bg_target", self.bg_target);
      walk.field("block_target", self.block_target);
      walk.field("block_reward", self.block_reward);
      walk.field("difficulty", self.difficulty);
      walk.field("wide_difficulty", self.wide_difficulty);
      walk.field("difficulty_top64", self.difficulty_top64);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

// The request is a list holding one height; the answer is the hash text.
struct COMMAND_RPC_GETBLOCKHASH {
  using request_t = std::vector<std::uint64_t>;
  using response_t = std::string;
  NODARA_RPC_BODY_TYPES;
};

struct COMMAND_RPC_GETBLOCKTEMPLATE {
  struct request_t : rpc_body<request_t> {
    std::uint64_t reserve_size = 0;
    std::string wallet_address;
    std::string prev_block;
    std::string extra_nonce;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("reserve_size", self.reserve_size);
      walk.field("wallet_address", self.wallet_address);
      walk.field("prev_block", self.prev_block);
      walk.field("extra_nonce", self.extra_nonce);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    std::uint64_t difficulty = 0;
    std::string wide_difficulty;
    std::uint64_t difficulty_top64 = 0;
    std::uint64_t height = 0;
    std::uint64_t reserved_offset = 0;
    std::uint64_t expected_reward = 0;
    std::string prev_hash;
    std::uint64_t seed_height = 0;
    std::string blocktemplate_blob;
    std::string blockhashing_blob;
    std::string seed_hash;
    std::string next_seed_hash;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("difficulty", self.difficulty);
      walk.field("wide_difficulty", self.wide_difficulty);
      walk.field("difficulty_top64", self.difficulty_top64);
      walk.field("height", self.height);
      walk.field("reserved_offset", self.reserved_offset);
      walk.field("expected_reward", self.expected_reward);
      walk.field("prev_hash", self.prev_hash);
      walk.field("seed_height", self.seed_height);
      walk.field("blocktemplate_blob", self.blocktemplate_blob);
      walk.field("blockhashing_blob", self.blockhashing_blob);
      walk.field("seed_hash", self.seed_hash);
      walk.field("next_seed_hash", self.next_seed_hash);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

struct COMMAND_RPC_GETMINERDATA {
  using request_t = rpc_empty_request;
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    struct tx_backlog_entry : rpc_body<tx_backlog_entry> {
      std::string id;
      std::uint64_t weight = 0;
      std::uint64_t fee = 0;
      template <typename Walk, typename Self>
      static void key_map(Walk& walk, Self& self) {
        walk.field("id", self.id);
        walk.field("weight", self.weight);
        walk.field("fee", self.fee);
      }
    };
    std::uint8_t major_version = 0;
    std::uint64_t height = 0;
    std::string prev_id;
    std::string seed_hash;
    std::string difficulty;
    std::uint64_t median_weight = 0;
    std::uint64_t already_generated_coins = 0;
    std::vector<tx_backlog_entry> tx_backlog;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("major_version", self.major_version);
      walk.field("height", self.height);
      walk.field("prev_id", self.prev_id);
      walk.field("seed_hash", self.seed_hash);
      walk.field("difficulty", self.difficulty);
      walk.field("median_weight", self.median_weight);
      walk.field("already_generated_coins", self.already_generated_coins);
      walk.field("tx_backlog", self.tx_backlog);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

struct COMMAND_RPC_CALCPOW {
  struct request_t : rpc_body<request_t> {
    std::uint8_t major_version = 0;
    std::uint64_t height = 0;
    std::string block_blob;
    std::string seed_hash;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("major_version", self.major_version);
      walk.field("height", self.height);
      walk.field("block_blob", self.block_blob);
      walk.field("seed_hash", self.seed_hash);
    }
  };
  using response_t = std::string;
  NODARA_RPC_BODY_TYPES;
};

struct COMMAND_RPC_SUBMITBLOCK {
  using request_t = std::vector<std::string>;
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    std::string block_id;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("block_id", self.block_id);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

struct COMMAND_RPC_GENERATEBLOCKS {
  struct request_t : rpc_body<request_t> {
    std::uint64_t amount_of_blocks = 0;
    std::string wallet_address;
    std::string prev_block;
    std::uint32_t starting_nonce = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("amount_of_blocks", self.amount_of_blocks);
      walk.field("wallet_address", self.wallet_address);
      walk.field("prev_block", self.prev_block);
      walk.field("starting_nonce", self.starting_nonce, std::uint32_t{0});
    }
  };
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    std::uint64_t height = 0;
    std::vector<std::string> blocks;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("height", self.height);
      walk.field("blocks", self.blocks);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

// Merge mining: the auxiliary chains' block hashes committed to in a
// template's miner transaction.
struct COMMAND_RPC_ADD_AUX_POW {
  struct aux_pow_t : rpc_body<aux_pow_t> {
    std::string id;    // the auxiliary chain's id, 64 hex digits
    std::string hash;  // its block hash to commit to, 64 hex digits
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("id", self.id);
      walk.field("hash", self.hash);
    }
  };
  struct request_t : rpc_body<request_t> {
    std::string blocktemplate_blob;
    std::vector<aux_pow_t> aux_pow;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("blocktemplate_blob", self.blocktemplate_blob);
      walk.field("aux_pow", self.aux_pow);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    std::string blocktemplate_blob;
    std::string blockhashing_blob;
    std::string merkle_root;
    std::uint32_t merkle_tree_depth = 0;  // chain count and nonce packed
    std::vector<aux_pow_t> aux_pow;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("blocktemplate_blob", self.blocktemplate_blob);
      walk.field("blockhashing_blob", self.blockhashing_blob);
      walk.field("merkle_root", self.merkle_root);
      walk.field("merkle_tree_depth", self.merkle_tree_depth);
      walk.field("aux_pow", self.aux_pow);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

#undef NODARA_RPC_BODY_TYPES

}  // namespace nodara
