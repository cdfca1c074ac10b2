// The bodies of the calls through which wallets pick ring members and check
// their own funds: outputs by amount and global index (binary and JSON), the
// global indices of one transaction's outputs, and whether key images are
// spent. The chain answers the output look-up with its own plain structure
// (COMMAND_RPC_GET_OUTPUTS_BIN); the keyed bodies here are carried over to
// and from it by the handlers.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "ringct/rctTypes.h"
#include "rpc/compressed_integers.h"
#include "rpc/core_rpc_server_commands.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/message_data_structs.h"

namespace nodara {

// One output named by its amount (0 for every RingCT output) and its global
// index among the outputs of that amount.
struct output_by_index : rpc_body<output_by_index> {
  std::uint64_t amount = 0;
  std::uint64_t index = 0;
  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("amount", self.amount);
    walk.field("index", self.index);
  }
};

// "/get_outs.bin": a binary client asks for the txids unless it says not to.
struct COMMAND_RPC_GET_OUTS_BIN {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    std::vector<output_by_index> outputs;
    bool get_txid = true;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
      walk.field("outputs", self.outputs);
      walk.field("get_txid", self.get_txid, true);
    }
  };

  struct outkey : rpc_body<outkey> {
    crypto::public_key key{};
    rct::key mask{};
    bool unlocked = false;
    std::uint64_t height = 0;
    crypto::hash txid{};
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.blob("key", self.key);
      walk.blob("mask", self.mask);
      walk.field("unlocked", self.unlocked);
      walk.field("height", self.height);
      walk.blob("txid", self.txid);
    }
  };

  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    std::vector<outkey> outs;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.field("outs", self.outs);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

// "/get_outs": the JSON twin; an absent "get_txid" reads false here.
struct COMMAND_RPC_GET_OUTPUTS {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    std::vector<output_by_index> outputs;
    bool get_txid = false;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
      walk.field("outputs", self.outputs);
      walk.field("get_txid", self.get_txid);
    }
  };

  struct outkey : rpc_body<outkey> {
    std::string key;
    std::string mask;
    bool unlocked = false;
    std::uint64_t height = 0;
    std::string txid;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("key", self.key);
      walk.field("mask", self.mask);
      walk.field("unlocked", self.unlocked);
      walk.field("height", self.height);
      walk.field("txid", self.txid);
    }
  };

  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    std::vector<outkey> outs;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.field("outs", self.outs);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

// "/get_o_indexes.bin"
struct COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    crypto::hash txid{};
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
      walk.blob("txid", self.txid);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    std::vector<std::uint64_t> o_indexes;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.field("o_indexes", self.o_indexes);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

// "/is_key_image_spent"
struct COMMAND_RPC_IS_KEY_IMAGE_SPENT {
  enum STATUS { UNSPENT = 0, SPENT_IN_BLOCKCHAIN = 1, SPENT_IN_POOL = 2 };

  struct request_t : rpc_body<request_t>, rpc_client_fields {
    std::vector<std::string> key_images;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
      walk.field("key_images", self.key_images);
    }
  };
  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    std::vector<int> spent_status;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.field("spent_status", self.spent_status);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

// "get_output_distribution" and "/get_output_distribution.bin": for each
// amount, outputs per block (or running totals) over a range of heights.
struct COMMAND_RPC_GET_OUTPUT_DISTRIBUTION {
  struct request_t : rpc_body<request_t>, rpc_client_fields {
    std::vector<std::uint64_t> amounts;
    std::uint64_t from_height = 0;
    std::uint64_t to_height = 0;
    bool cumulative = false;
    // Read as true from a body that lacks it; a request that is never
    // loaded keeps false.
    bool binary = false;
    bool compress = false;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      client_keys(walk, self);
      walk.field("amounts", self.amounts);
      walk.field("from_height", self.from_height, std::uint64_t{0});
      walk.field("to_height", self.to_height, std::uint64_t{0});
      walk.field("cumulative", self.cumulative, false);
      walk.field("binary", self.binary, true);
      walk.field("compress", self.compress, false);
    }
  };

  // One amount's answer. Its values travel in one of three forms, chosen by
  // its own flags: an array of numbers (not binary), a string of 8-byte
  // little-endian numbers (binary), or LEB128 numbers in "compressed_data"
  // (binary and compress; written even when empty).
  struct distribution : rpc_body<distribution> {
    rpc::output_distribution_data data;
    std::uint64_t amount = 0;
    std::string compressed_data;
    bool binary = false;
    bool compress = false;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("amount", self.amount);
      walk.field("start_height", self.data.start_height);
      walk.field("binary", self.binary);
      walk.field("compress", self.compress);
      if (!self.binary) {
        walk.field("distribution", self.data.distribution);
      } else if (!self.compress) {
        walk.blobs("distribution", self.data.distribution);
      } else if constexpr (std::is_const_v<Self>) {
        walk.field("compressed_data", compress_integer_array(self.data.distribution));
      } else {
        walk.field("compressed_data", self.compressed_data);
        // The values themselves, as the other two forms give them; a string
        // that does not decode fails the whole load.
        if constexpr (!Walk::is_store) self.data.distribution = decompress_integer_array(self.compressed_data);
      }
      walk.field("base", self.data.base);
    }
  };

  struct response_t : rpc_body<response_t>, rpc_credit_reply_fields {
    std::vector<distribution> distributions;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      credit_reply_keys(walk, self);
      walk.field("distributions", self.distributions);
    }
  };
  using request = lattis::misc_utils::struct_init<request_t>;
  using response = lattis::misc_utils::struct_init<response_t>;
};

}  // namespace nodara
