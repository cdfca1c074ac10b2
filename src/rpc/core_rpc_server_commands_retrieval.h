// The bodies of the binary calls through which wallets download the chain:
// blocks with their output indices and the pool's changes, blocks by
// height, block ids from a chain history; and the JSON list of the hashes
// of blocks kept on alternative chains.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "nodara_protocol/defs/nodara_protocol_defs.h"
#include "rpc/core_rpc_server_commands.h"

namespace nodara {

struct COMMAND_RPC_GET_BLOCKS_FAST {
  // 0 blocks only, 1 blocks and the pool's changes, 2 the pool's changes only.
  enum requested_info_t : std::uint8_t { BLOCKS_ONLY = 0, BLOCKS_AND_POOL = 1, POOL_ONLY = 2 };
  // 0 no pool information, 1 the changes since a time, 2 the whole pool.
  enum pool_info_extent_t : std::uint8_t { POOL_NONE = 0, POOL_INCREMENTAL = 1, POOL_FULL = 2 };

  struct request_t : rpc_body<request_t>, rpc_client_fields {
    std::uint8_t requested_info = 0;
    std::list<crypto::hash> block_ids;
    std::uint64_t start_height = 0;
    bool prune = false;
    bool no_miner_tx = false;
    std::uint64_t pool_info_since = 0;
    std::uint64_t max_block_count = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
      walk.field("requested_info", self.requested_info, std::uint8_t(0));
      walk.blobs("block_ids", self.block_ids);
      walk.field("start_height", self.start_height);
      walk.field("prune", self.prune);
      walk.field("no_miner_tx", self.no_miner_tx, false);
      walk.field("pool_info_since", self.pool_info_since, std::uint64_t(0));
      walk.field("max_block_count", self.max_block_count, std::uint64_t(0));
    }
  };

  struct tx_output_indices : rpc_body<tx_output_indices> {
    std::vector<std::uint64_t> indices;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("indices", self.indices);
    }
  };

  struct block_output_indices : rpc_body<block_output_indices> {
    std::vector<tx_output_indices> indices;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("indices", self.indices);
    }
  };

  struct pool_tx_info : rpc_body<pool_tx_info> {
    crypto::hash tx_hash{};
    std::string tx_blob;
    bool double_spend_seen = false;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.blob("tx_hash", self.tx_hash);
      walk.field("tx_blob", self.tx_blob);
      walk.field("double_spend_seen", self.double_spend_seen);
    }
  };

  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    std::vector<block_complete_entry> blocks;
    std::uint64_t start_height = 0;
    std::uint64_t current_height = 0;
    std::vector<block_output_indices> output_indices;
    std::uint64_t daemon_time = 0;
    std::uint8_t pool_info_extent = 0;
    std::vector<pool_tx_info> added_pool_txs;
    std::vector<crypto::hash> remaining_added_pool_txids;
    std::vector<crypto::hash> removed_pool_txids;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.field("blocks", self.blocks);
      walk.field("start_height", self.start_height);
      walk.field("current_height", self.current_height);
      walk.field("output_indices", self.output_indices);
      walk.field("daemon_time", self.daemon_time, std::uint64_t(0));
      walk.field("pool_info_extent", self.pool_info_extent, std::uint8_t(0));
      if (self.pool_info_extent != POOL_NONE) {
        walk.field("added_pool_txs", self.added_pool_txs);
        walk.blobs("remaining_added_pool_txids", self.remaining_added_pool_txids);
      }
      if (self.pool_info_extent == POOL_INCREMENTAL) walk.blobs("removed_pool_txids", self.removed_pool_txids);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

struct COMMAND_RPC_GET_BLOCKS_BY_HEIGHT {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    std::vector<std::uint64_t> heights;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
      walk.field("heights", self.heights);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    std::vector<block_complete_entry> blocks;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.field("blocks", self.blocks);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

struct COMMAND_RPC_GET_HASHES_FAST {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    std::list<crypto::hash> block_ids;
    std::uint64_t start_height = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
      walk.blobs("block_ids", self.block_ids);
      walk.field("start_height", self.start_height);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    std::vector<crypto::hash> m_block_ids;
    std::uint64_t start_height = 0;
    std::uint64_t current_height = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.blobs("m_block_ids", self.m_block_ids);
      walk.field("start_height", self.start_height);
      walk.field("current_height", self.current_height);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

struct COMMAND_RPC_GET_ALT_BLOCKS_HASHES {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    std::vector<std::string> blks_hashes;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.field("blks_hashes", self.blks_hashes);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

}  // namespace nodara
