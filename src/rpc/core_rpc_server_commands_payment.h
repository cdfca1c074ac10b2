// The bodies of the JSON-RPC calls that sell RPC access for hashing: a
// client asks for work, hands in nonces and spends its credits; an operator
// reads the call statistics and the ledger and changes a client's balance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rpc/core_rpc_server_commands.h"

namespace nodara {

struct COMMAND_RPC_ACCESS_INFO {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    std::string hashing_blob;
    std::uint64_t seed_height = 0;
    std::string seed_hash;
    std::string next_seed_hash;
    std::uint32_t cookie = 0;
    std::uint64_t diff = 0;
    std::uint64_t credits_per_hash_found = 0;
    std::uint64_t height = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.field("hashing_blob", self.hashing_blob);
      walk.field("seed_height", self.seed_height);
      walk.field("seed_hash", self.seed_hash);
      walk.field("next_seed_hash", self.next_seed_hash);
      walk.field("cookie", self.cookie);
      walk.field("diff", self.diff);
      walk.field("credits_per_hash_found", self.credits_per_hash_found);
      walk.field("height", self.height);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

// The answer of the calls that only report the client's balance.
struct rpc_access_credit_response : rpc_body<rpc_access_credit_response>, rpc_credit_reply_fields {
  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    credit_reply_keys(walk, self);
  }
};

struct COMMAND_RPC_ACCESS_SUBMIT_NONCE {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    std::uint32_t nonce = 0;
    std::uint32_t cookie = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
      walk.field("nonce", self.nonce);
      walk.field("cookie", self.cookie);
    }
  };
  using response_t = rpc_access_credit_response;
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

struct COMMAND_RPC_ACCESS_PAY {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    std::string paying_for;
    std::uint64_t payment = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
      walk.field("paying_for", self.paying_for);
      walk.field("payment", self.payment);
    }
  };
  using response_t = rpc_access_credit_response;
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

struct COMMAND_RPC_ACCESS_TRACKING {
  struct request_t : rpc_body<request_t> {
    bool clear = false;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("clear", self.clear);
    }
  };
  struct entry : rpc_body<entry> {
    std::string rpc;
    std::uint64_t count = 0;
    std::uint64_t time = 0;  // nanoseconds in all
    std::uint64_t credits = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("rpc", self.rpc);
      walk.field("count", self.count);
      walk.field("time", self.time);
      walk.field("credits", self.credits);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    std::vector<entry> data;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("data", self.data);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

struct COMMAND_RPC_ACCESS_DATA {
  using request_t = rpc_empty_request;
  struct entry : rpc_body<entry> {
    std::string client;  // lowercase hexadecimal of the public key
    std::uint64_t balance = 0;
    std::uint64_t last_update_time = 0;  // seconds
    std::uint64_t credits_total = 0;
    std::uint64_t credits_used = 0;
    std::uint64_t nonces_good = 0;
    std::uint64_t nonces_stale = 0;
    std::uint64_t nonces_bad = 0;
    std::uint64_t nonces_dupe = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("client", self.client);
      walk.field("balance", self.balance);
      walk.field("last_update_time", self.last_update_time);
      walk.field("credits_total", self.credits_total);
      walk.field("credits_used", self.credits_used);
      walk.field("nonces_good", self.nonces_good);
      walk.field("nonces_stale", self.nonces_stale);
      walk.field("nonces_bad", self.nonces_bad);
      walk.field("nonces_dupe", self.nonces_dupe);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    std::vector<entry> entries;
    std::uint32_t hashrate = 0;  // hashes per second over the last ten minutes
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("entries", self.entries);
      walk.field("hashrate", self.hashrate);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

struct COMMAND_RPC_ACCESS_ACCOUNT {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    std::int64_t delta_balance = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
      walk.field("delta_balance", self.delta_balance, std::int64_t(0));
    }
  };
  struct response_t : rpc_body<response_t>, rpc_reply_fields {
    std::uint64_t credits = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      reply_keys(walk, self);
      walk.field("credits", self.credits);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

}  // namespace nodara
