// The bodies of the operator's node-control commands: removing blocks from
// the top of the chain, pruning, forgetting blocks marked invalid, the
// bandwidth and peer limits, bans, the connection and synchronisation
// reports, relaying pool transactions again and the pool's backlog.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "nodara_protocol/defs/connection_info.h"
#include "rpc/core_rpc_server_commands.h"
#include "rpc/core_rpc_server_commands_defs.h"

namespace nodara {

#define NODARA_RPC_BODY_TYPES                                  \
  using request = lattis::misc_utils::struct_init<request_t>;  \
  using response = lattis::misc_utils::struct_init<response_t>

struct COMMAND_RPC_POP_BLOCKS {
  struct request_t : rpc_body<request_t> {
    std::uint64_t nblocks = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("nblocks", self.nblocks);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    std::uint64_t height = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("height", self.height);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

struct COMMAND_RPC_PRUNE_BLOCKCHAIN {
  struct request_t : rpc_body<request_t> {
    bool check = false;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("check", self.check, false);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    bool pruned = false;
    std::uint32_t pruning_seed = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("pruned", self.pruned);
      walk.field("pruning_seed", self.pruning_seed);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

struct COMMAND_RPC_FLUSH_CACHE {
  struct request_t : rpc_body<request_t> {
    bool bad_blocks = false;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("bad_blocks", self.bad_blocks, false);
    }
  };
  using response_t = rpc_status_response;
  NODARA_RPC_BODY_TYPES;
};

// Rates in kilobytes per second: unsigned as read, signed as set (-1 asks for
// the default).
struct COMMAND_RPC_GET_LIMIT {
  using request_t = rpc_empty_request;
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    std::uint64_t limit_up = 0;
    std::uint64_t limit_down = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("limit_up", self.limit_up);
      walk.field("limit_down", self.limit_down);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

struct COMMAND_RPC_SET_LIMIT {
  struct request_t : rpc_body<request_t> {
    std::int64_t limit_down = 0;
    std::int64_t limit_up = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("limit_down", self.limit_down);
      walk.field("limit_up", self.limit_up);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    std::int64_t limit_up = 0;
    std::int64_t limit_down = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("limit_up", self.limit_up);
      walk.field("limit_down", self.limit_down);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

// The public zone's limit on outgoing (incoming) connections; a request
// without "set" changes it.
struct COMMAND_RPC_OUT_PEERS {
  struct request_t : rpc_body<request_t> {
    bool set = true;
    std::uint32_t out_peers = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("set", self.set, true);
      walk.field("out_peers", self.out_peers);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    std::uint32_t out_peers = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("out_peers", self.out_peers);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

struct COMMAND_RPC_IN_PEERS {
  struct request_t : rpc_body<request_t> {
    bool set = true;
    std::uint32_t in_peers = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("set", self.set, true);
      walk.field("in_peers", self.in_peers);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    std::uint32_t in_peers = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("in_peers", self.in_peers);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

struct COMMAND_RPC_GET_CONNECTIONS {
  using request_t = rpc_empty_request;
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    std::list<connection_info> connections;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("connections", self.connections);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

// IPv4 addresses travel as the four bytes in network order read as one
// little-endian number: 1.2.3.4 is 67305985.
struct COMMAND_RPC_SETBANS {
  struct ban : rpc_body<ban> {
    std::string host;  // a subnet or a host; empty: `ip` names the host
    std::uint32_t ip = 0;
    bool ban = false;  // false lifts the ban
    std::uint32_t seconds = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("host", self.host);
      walk.field("ip", self.ip);
      walk.field("ban", self.ban);
      walk.field("seconds", self.seconds);
    }
  };
  struct request_t : rpc_body<request_t> {
    std::vector<ban> bans;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("bans", self.bans);
    }
  };
  using response_t = rpc_status_response;
  NODARA_RPC_BODY_TYPES;
};

struct COMMAND_RPC_GETBANS {
  struct ban : rpc_body<ban> {
    std::string host;  // a host text, or a subnet as address/prefix
    std::uint32_t ip = 0;  // 0 for subnets and hosts that are not IPv4 addresses
    std::uint32_t seconds = 0;  // until the ban ends
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("host", self.host);
      walk.field("ip", self.ip);
      walk.field("seconds", self.seconds);
    }
  };
  using request_t = rpc_empty_request;
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    std::vector<ban> bans;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("bans", self.bans);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

struct COMMAND_RPC_BANNED {
  struct request_t : rpc_body<request_t> {
    std::string address;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("address", self.address);
    }
  };
  // "status" alone of the common keys.
  struct response_t : rpc_body<response_t> {
    std::string status;
    bool banned = false;
    std::uint32_t seconds = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("status", self.status);
      walk.field("banned", self.banned);
      walk.field("seconds", self.seconds);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

struct COMMAND_RPC_RELAY_TX {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    std::vector<std::string> txids;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
      walk.field("txids", self.txids);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

struct COMMAND_RPC_SYNC_INFO {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
    }
  };
  struct peer : rpc_body<peer> {
    connection_info info;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("info", self.info);
    }
  };
  struct span : rpc_body<span> {
    std::uint64_t start_block_height = 0;
    std::uint64_t nblocks = 0;
    std::string connection_id;  // 32 lowercase hex digits
    std::uint32_t rate = 0;     // bytes per second, rounded
    std::uint32_t speed = 0;    // percent of the fastest connection's rate
    std::uint64_t size = 0;
    std::string remote_address;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("start_block_height", self.start_block_height);
      walk.field("nblocks", self.nblocks);
      walk.field("connection_id", self.connection_id);
      walk.field("rate", self.rate);
      walk.field("speed", self.speed);
      walk.field("size", self.size);
      walk.field("remote_address", self.remote_address);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    std::uint64_t height = 0;
    std::uint64_t target_height = 0;
    std::uint32_t next_needed_pruning_seed = 0;
    std::list<peer> peers;
    std::list<span> spans;
    std::string overview;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.field("height", self.height);
      walk.field("target_height", self.target_height);
      walk.field("next_needed_pruning_seed", self.next_needed_pruning_seed);
      walk.field("peers", self.peers);
      walk.field("spans", self.spans);
      walk.field("overview", self.overview);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

// The backlog travels as 24-byte records back to back: weight, fee and
// seconds in the pool, each a little-endian 64-bit number.
struct COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    std::vector<tx_backlog_entry> backlog;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.blobs("backlog", self.backlog);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

// The software update: "check", "download" or "update", and where a download
// goes (empty: beside the program).
struct COMMAND_RPC_UPDATE {
  struct request_t : rpc_body<request_t> {
    std::string command;
    std::string path;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("command", self.command);
      walk.field("path", self.path);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    bool update = false;
    std::string version;
    std::string user_uri;
    std::string auto_uri;
    std::string hash;
    std::string path;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("update", self.update);
      walk.field("version", self.version);
      walk.field("user_uri", self.user_uri);
      walk.field("auto_uri", self.auto_uri);
      walk.field("hash", self.hash);
      walk.field("path", self.path);
    }
  };
  NODARA_RPC_BODY_TYPES;
};

#undef NODARA_RPC_BODY_TYPES

}  // namespace nodara
