// The bodies of the node's HTTP RPC commands: each command holds its request
// and response structure with their key maps, and the `request` and
// `response` types the request map makes, value-initialised, for each call.
//
// Responses begin with "status" and "untrusted"; paid calls add "credits" and
// "top_hash". Requests that may be paid for carry "client".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serialization/keyvalue_serialization.h"
#include "struct_init.h"

namespace nodara {

// Every failed load of an RPC body logs under this category.
constexpr const char* RPC_BODY_LOG_CATEGORY = "net.http";

template <typename Derived>
struct rpc_body : lattis::serialization::kv_serializable<Derived> {
  static constexpr const char* kv_log_category = RPC_BODY_LOG_CATEGORY;
};

// Common keys, first in every key map that includes them.
struct rpc_reply_fields {
  std::string status;
  bool untrusted = false;

  template <typename Walk, typename Self>
  static void reply_keys(Walk& walk, Self& self) {
    walk.field("status", self.status);
    walk.field("untrusted", self.untrusted);
  }
};

struct rpc_credit_reply_fields : rpc_reply_fields {
  std::uint64_t credits = 0;
  std::string top_hash;

  template <typename Walk, typename Self>
  static void credit_reply_keys(Walk& walk, Self& self) {
    reply_keys(walk, self);
    walk.field("credits", self.credits);
    walk.field("top_hash", self.top_hash);
  }
};

struct rpc_client_fields {
  std::string client;

  template <typename Walk, typename Self>
  static void client_keys(Walk& walk, Self& self) {
    walk.field("client", self.client);
  }
};

// A request without keys: any JSON document is accepted and nothing is read.
struct rpc_empty_request : rpc_body<rpc_empty_request> {
  template <typename Walk, typename Self>
  static void key_map(Walk&, Self&) {}
};

// A response of the common keys alone.
struct rpc_status_response : rpc_body<rpc_status_response>, rpc_reply_fields {
  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    reply_keys(walk, self);
  }
};

#define NODARA_RPC_BODY_TYPES                                  \
  using request = lattis::misc_utils::struct_init<request_t>;  \
  using response = lattis::misc_utils::struct_init<response_t>

struct COMMAND_RPC_GET_HEIGHT {
  using request_t = rpc_empty_request;
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    std::uint64_t height = 0;
    std::string hash;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("height", self.height);
      walk.field("hash", self.hash);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

struct COMMAND_RPC_GET_INFO {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    std::uint64_t height = 0;
    std::uint64_t target_height = 0;
    std::uint64_t difficulty = 0;
    std::string wide_difficulty;
    std::uint64_t difficulty_top64 = 0;
    std::uint64_t target = 0;
    std::uint64_t tx_count = 0;
    std::uint64_t tx_pool_size = 0;
    std::uint64_t alt_blocks_count = 0;
    std::uint64_t outgoing_connections_count = 0;
    std::uint64_t incoming_connections_count = 0;
    std::uint64_t rpc_connections_count = 0;
    std::uint64_t white_peerlist_size = 0;
    std::uint64_t grey_peerlist_size = 0;
    bool mainnet = false;
    bool testnet = false;
    bool stagenet = false;
    std::string nettype;
    std::string top_block_hash;
    std::uint64_t cumulative_difficulty = 0;
    std::string wide_cumulative_difficulty;
    std::uint64_t cumulative_difficulty_top64 = 0;
    std::uint64_t block_size_limit = 0;
    std::uint64_t block_weight_limit = 0;
    std::uint64_t block_size_median = 0;
    std::uint64_t block_weight_median = 0;
    std::uint64_t adjusted_time = 0;
    std::uint64_t start_time = 0;
    std::uint64_t free_space = 0;
    bool offline = false;
    std::string bootstrap_daemon_address;
    std::uint64_t height_without_bootstrap = 0;
    bool was_bootstrap_ever_used = false;
    std::uint64_t database_size = 0;
    bool update_available = false;
    bool busy_syncing = false;
    std::string version;
    bool synchronized = false;
    bool restricted = false;

    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.field("height", self.height);
      walk.field("target_height", self.target_height);
      walk.field("difficulty", self.difficulty);
      walk.field("wide_difficulty", self.wide_difficulty);
      walk.field("difficulty_top64", self.difficulty_top64);
      walk.field("target", self.target);
      walk.field("tx_count", self.tx_count);
      walk.field("tx_pool_size", self.tx_pool_size);
      walk.field("alt_blocks_count", self.alt_blocks_count);
      walk.field("outgoing_connections_count", self.outgoing_connections_count);
      walk.field("incoming_connections_count", self.incoming_connections_count);
      walk.field("rpc_connections_count", self.rpc_connections_count);
      walk.field("white_peerlist_size", self.white_peerlist_size);
      walk.field("grey_peerlist_size", self.grey_peerlist_size);
      walk.field("mainnet", self.mainnet);
      walk.field("testnet", self.testnet);
      walk.field("stagenet", self.stagenet);
      walk.field("nettype", self.nettype);
      walk.field("top_block_hash", self.top_block_hash);
      walk.field("cumulative_difficulty", self.cumulative_difficulty);
      walk.field("wide_cumulative_difficulty", self.wide_cumulative_difficulty);
      walk.field("cumulative_difficulty_top64", self.cumulative_difficulty_top64);
      walk.field("block_size_limit", self.block_size_limit);
      walk.field("block_weight_limit", self.block_weight_limit, std::uint64_t{0});
      walk.field("block_size_median", self.block_size_median);
      walk.field("block_weight_median", self.block_weight_median, std::uint64_t{0});
      walk.field("adjusted_time", self.adjusted_time);
      walk.field("start_time", self.start_time);
      walk.field("free_space", self.free_space);
      walk.field("offline", self.offline);
      walk.field("bootstrap_daemon_address", self.bootstrap_daemon_address);
      walk.field("height_without_bootstrap", self.height_without_bootstrap);
      walk.field("was_bootstrap_ever_used", self.was_bootstrap_ever_used);
      walk.field("database_size", self.database_size);
      walk.field("update_available", self.update_available);
      walk.field("busy_syncing", self.busy_syncing);
      walk.field("version", self.version);
      walk.field("synchronized", self.synchronized);
      walk.field("restricted", self.restricted);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

struct COMMAND_RPC_GET_NET_STATS {
  using request_t = rpc_empty_request;
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    std::uint64_t start_time = 0;
    std::uint64_t total_packets_in = 0;
    std::uint64_t total_bytes_in = 0;
    std::uint64_t total_packets_out = 0;
    std::uint64_t total_bytes_out = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("start_time", self.start_time);
      walk.field("total_packets_in", self.total_packets_in);
      walk.field("total_bytes_in", self.total_bytes_in);
      walk.field("total_packets_out", self.total_packets_out);
      walk.field("total_bytes_out", self.total_bytes_out);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

struct COMMAND_RPC_SAVE_BC {
  using request_t = rpc_empty_request;
  using response_t = rpc_status_response;
  NODARA_RPC_BODY_TYPES;
};

struct COMMAND_RPC_STOP_DAEMON {
  using request_t = rpc_empty_request;
  using response_t = rpc_status_response;
  NODARA_RPC_BODY_TYPES;
};

// Replaces the bootstrap daemon. Its four texts are always written, empty
// ones included; the answer has a status and nothing else.
struct COMMAND_RPC_SET_BOOTSTRAP_DAEMON {
  struct request_t : rpc_body<request_t> {
    std::string address;
    std::string username;
    std::string password;
    std::string proxy;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("address", self.address);
      walk.field("username", self.username);
      walk.field("password", self.password);
      walk.field("proxy", self.proxy);
    }
  };
  struct response_t : rpc_body<response_t> {
    std::string status;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("status", self.status);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

// One entry of a peer list as an operator reads it.
struct peer : rpc_body<peer> {
  std::uint64_t id = 0;
  std::string host;
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  std::uint16_t rpc_port = 0;
  std::uint32_t rpc_credits_per_hash = 0;
  std::uint64_t last_seen = 0;
  std::uint32_t pruning_seed = 0;
  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("id", self.id);
    walk.field("host", self.host);
    walk.field("ip", self.ip);
    walk.field("port", self.port);
    walk.field("rpc_port", self.rpc_port, std::uint16_t{0});
    walk.field("rpc_credits_per_hash", self.rpc_credits_per_hash, std::uint32_t{0});
    walk.field("last_seen", self.last_seen);
    walk.field("pruning_seed", self.pruning_seed, std::uint32_t{0});
  }
};

struct COMMAND_RPC_GET_PEER_LIST {
  struct request_t : rpc_body<request_t> {
    bool public_only = true;
    bool include_blocked = false;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("public_only", self.public_only, true);
      walk.field("include_blocked", self.include_blocked, false);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    std::vector<peer> white_list;
    std::vector<peer> gray_list;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("white_list", self.white_list);
      walk.field("gray_list", self.gray_list);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

struct public_node : rpc_body<public_node> {
  std::string host;
  std::uint64_t last_seen = 0;
  std::uint16_t rpc_port = 0;
  std::uint32_t rpc_credits_per_hash = 0;
  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("host", self.host);
    walk.field("last_seen", self.last_seen);
    walk.field("rpc_port", self.rpc_port);
    walk.field("rpc_credits_per_hash", self.rpc_credits_per_hash);
  }
};

struct COMMAND_RPC_GET_PUBLIC_NODES {
  struct request_t : rpc_body<request_t> {
    bool gray = false;
    bool white = true;
    bool include_blocked = false;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("gray", self.gray, false);
      walk.field("white", self.white, true);
      walk.field("include_blocked", self.include_blocked, false);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    std::vector<public_node> gray;
    std::vector<public_node> white;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("gray", self.gray);
      walk.field("white", self.white);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

struct COMMAND_RPC_SET_LOG_HASH_RATE {
  struct request_t : rpc_body<request_t> {
    bool visible = false;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("visible", self.visible);
    }
  };
  using response_t = rpc_status_response;
  NODARA_RPC_BODY_TYPES;
};

struct COMMAND_RPC_SET_LOG_LEVEL {
  struct request_t : rpc_body<request_t> {
    std::int8_t level = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("level", self.level);
    }
  };
  using response_t = rpc_status_response;
  NODARA_RPC_BODY_TYPES;
};

struct COMMAND_RPC_SET_LOG_CATEGORIES {
  struct request_t : rpc_body<request_t> {
    std::string categories;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("categories", self.categories);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    std::string categories;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("categories", self.categories);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

struct COMMAND_RPC_GETBLOCKCOUNT {
  using request_t = std::vector<std::string>;
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    std::uint64_t count = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("count", self.count);
    }
  };
  using response = lattis::misc_utils::struct_init<response_t>;
};

#undef NODARA_RPC_BODY_TYPES

}  // namespace nodara
