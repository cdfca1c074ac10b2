// The bodies of the JSON-RPC calls that report chain statistics: coinbase
// sums, the output histogram, the fee estimate, the alternative chains, the
// hard-fork state and the interface version.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rpc/core_rpc_server_commands.h"

namespace nodara {

struct COMMAND_RPC_GET_COINBASE_TX_SUM {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    std::uint64_t height = 0;
    std::uint64_t count = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
      walk.field("height", self.height);
      walk.field("count", self.count);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    std::uint64_t emission_amount = 0;
    std::string wide_emission_amount;
    std::uint64_t emission_amount_top64 = 0;
    std::uint64_t fee_amount = 0;
    std::string wide_fee_amount;
    std::uint64_t fee_amount_top64 = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.field("emission_amount", self.emission_amount);
      walk.field("wide_emission_amount", self.wide_emission_amount);
      walk.field("emission_amount_top64", self.emission_amount_top64);
      walk.field("fee_amount", self.fee_amount);
      walk.field("wide_fee_amount", self.wide_fee_amount);
      walk.field("fee_amount_top64", self.fee_amount_top64);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

struct COMMAND_RPC_GET_OUTPUT_HISTOGRAM {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    std::vector<std::uint64_t> amounts;
    std::uint64_t min_count = 0;
    std::uint64_t max_count = 0;
    bool unlocked = false;
    std::uint64_t recent_cutoff = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
      walk.field("amounts", self.amounts);
      walk.field("min_count", self.min_count);
      walk.field("max_count", self.max_count);
      walk.field("unlocked", self.unlocked);
      walk.field("recent_cutoff", self.recent_cutoff);
    }
  };
  struct entry : rpc_body<entry> {
    std::uint64_t amount = 0;
    std::uint64_t total_instances = 0;
    std::uint64_t unlocked_instances = 0;
    std::uint64_t recent_instances = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("amount", self.amount);
      walk.field("total_instances", self.total_instances);
      walk.field("unlocked_instances", self.unlocked_instances);
      walk.field("recent_instances", self.recent_instances);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    std::vector<entry> histogram;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.field("histogram", self.histogram);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

struct COMMAND_RPC_GET_BASE_FEE_ESTIMATE {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    std::uint64_t grace_blocks = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
      walk.field("grace_blocks", self.grace_blocks);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    std::uint64_t fee = 0;
    std::uint64_t quantization_mask = 1;
    std::vector<std::uint64_t> fees;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.field("fee", self.fee);
      walk.field("quantization_mask", self.quantization_mask, std::uint64_t(1));
      walk.field("fees", self.fees);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

struct COMMAND_RPC_GET_ALTERNATE_CHAINS {
  using request_t = rpc_empty_request;
  struct chain_info : rpc_body<chain_info> {
    std::string block_hash;
    std::uint64_t height = 0;
    std::uint64_t length = 0;
    std::uint64_t difficulty = 0;
    std::string wide_difficulty;
    std::uint64_t difficulty_top64 = 0;
    std::vector<std::string> block_hashes;
    std::string main_chain_parent_block;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("block_hash", self.block_hash);
      walk.field("height", self.height);
      walk.field("length", self.length);
      walk.field("difficulty", self.difficulty);
      walk.field("wide_difficulty", self.wide_difficulty);
      walk.field("difficulty_top64", self.difficulty_top64);
      walk.field("block_hashes", self.block_hashes);
      walk.field("main_chain_parent_block", self.main_chain_parent_block);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    std::vector<chain_info> chains;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("chains", self.chains);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

// "hard_fork_info": the voting state of one fork version (0: the upcoming one).
struct COMMAND_RPC_HARD_FORK_INFO {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    std::uint8_t version = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
      walk.field("version", self.version);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    std::uint8_t version = 0;
    bool enabled = false;
    std::uint32_t window = 0;
    std::uint32_t votes = 0;
    std::uint32_t threshold = 0;
    std::uint8_t voting = 0;
    std::uint32_t state = 0;
    std::uint64_t earliest_height = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.field("version", self.version);
      walk.field("enabled", self.enabled);
      walk.field("window", self.window);
      walk.field("votes", self.votes);
      walk.field("threshold", self.threshold);
      walk.field("voting", self.voting);
      walk.field("state", self.state);
      walk.field("earliest_height", self.earliest_height);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

// "get_version": the interface version and the fork schedule. Heights of 0
// and an empty schedule are left out of the answer.
struct COMMAND_RPC_GET_VERSION {
  using request_t = rpc_empty_request;
  struct hf_entry : rpc_body<hf_entry> {
    std::uint8_t hf_version = 0;
    std::uint64_t height = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("hf_version", self.hf_version);
      walk.field("height", self.height);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    std::uint32_t version = 0;
    bool release = false;
    std::uint64_t current_height = 0;
    std::uint64_t target_height = 0;
    std::vector<hf_entry> hard_forks;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("version", self.version);
      walk.field("release", self.release);
      walk.field("current_height", self.current_height, std::uint64_t{0});
      walk.field("target_height", self.target_height, std::uint64_t{0});
      walk.field("hard_forks", self.hard_forks);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

}  // namespace nodara
