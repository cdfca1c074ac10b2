// The bodies of the operator's node-control commands: removing blocks from
// the top of the chain, pruning, forgetting blocks marked invalid, and the
// bandwidth limits.
#pragma once

#include <cstdint>

#include "rpc/core_rpc_server_commands.h"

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

#undef NODARA_RPC_BODY_TYPES

}  // namespace nodara
