// The bodies of the calls that list the hashes of the pool's transactions.
#pragma once

#include <string>
#include <vector>

#include "crypto/hash.h"
#include "rpc/core_rpc_server_commands.h"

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

}  // namespace nodara
