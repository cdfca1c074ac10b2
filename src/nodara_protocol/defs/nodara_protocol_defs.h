// The notifications of chain synchronisation and transaction relay (ludra
// commands 2001 to 2010; there is no 2005). Each carries its request_t in a
// portable-storage document; the key maps below are the wire format every
// peer depends on: the keys, their order, their forms and the defaults of the
// optional keys.
//
// Loading never fails on an absent key: members keep the values of the
// value-initialised structure or take their defaults. Only a value whose kind
// cannot become its member (a negative height, sections where blobs belong)
// fails a load; a blob of the wrong size fails only its member.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "crypto/hash.h"
#include "serialization/keyvalue_serialization.h"

namespace nodara {

constexpr int BC_COMMANDS_POOL_BASE = 2000;

// A transaction as relayed inside a pruned block: its blob and the hash of
// its prunable part.
struct tx_blob_entry : lattis::serialization::kv_serializable<tx_blob_entry> {
  tx_blob_entry() = default;
  tx_blob_entry(std::string blob_, const crypto::hash& prunable_hash_)
      : blob(std::move(blob_)), prunable_hash(prunable_hash_) {}

  std::string blob;
  crypto::hash prunable_hash{};

  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("blob", self.blob);
    walk.blob("prunable_hash", self.prunable_hash);
  }
};

// A block with its transactions. Pruned entries carry each transaction as a
// blob with its prunable hash (an array of objects); full ones only the
// blobs (an array of strings), and come back with zero prunable hashes.
struct block_complete_entry : lattis::serialization::kv_serializable<block_complete_entry> {
  bool pruned = false;
  std::string block;
  std::uint64_t block_weight = 0;
  std::vector<tx_blob_entry> txs;

  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    // "pruned" first: it decides the form of "txs".
    walk.field("pruned", self.pruned, false);
    walk.field("block", self.block);
    walk.field("block_weight", self.block_weight, std::uint64_t{0});
    if (self.pruned) {
      walk.field("txs", self.txs);
    } else if constexpr (Walk::is_store) {
      std::vector<std::string> blobs;
      blobs.reserve(self.txs.size());
      for (const tx_blob_entry& tx : self.txs) blobs.push_back(tx.blob);
      walk.field("txs", blobs);
    } else {
      std::vector<std::string> blobs;
      walk.field("txs", blobs);
      self.txs.clear();
      self.txs.reserve(blobs.size());
      for (std::string& blob : blobs) self.txs.emplace_back(std::move(blob), crypto::null_hash);
    }
  }
};

// A new block announced whole (2001) or with its transactions left for the
// receiver to find in its pool (2008); the two carry the same fields.
struct new_block_request : lattis::serialization::kv_serializable<new_block_request> {
  block_complete_entry b;
  std::uint64_t current_blockchain_height = 0;

  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("b", self.b);
    walk.field("current_blockchain_height", self.current_blockchain_height);
  }
};

struct NOTIFY_NEW_BLOCK {
  static constexpr int ID = BC_COMMANDS_POOL_BASE + 1;
  using request_t = new_block_request;
};

struct NOTIFY_NEW_TRANSACTIONS {
  static constexpr int ID = BC_COMMANDS_POOL_BASE + 2;
  struct request_t : lattis::serialization::kv_serializable<request_t> {
    std::vector<std::string> txs;
    std::string _;  // padding that hides the size of the transactions
    bool dandelionpp_fluff = false;  // a value-initialised message is a stem

    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("txs", self.txs);
      walk.field("_", self._);
      walk.field("dandelionpp_fluff", self.dandelionpp_fluff, true);
    }
  };
};

struct NOTIFY_REQUEST_GET_OBJECTS {
  static constexpr int ID = BC_COMMANDS_POOL_BASE + 3;
  struct request_t : lattis::serialization::kv_serializable<request_t> {
    std::vector<crypto::hash> blocks;
    bool prune = false;

    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.blobs("blocks", self.blocks);
      walk.field("prune", self.prune, false);
    }
  };
};

struct NOTIFY_RESPONSE_GET_OBJECTS {
  static constexpr int ID = BC_COMMANDS_POOL_BASE + 4;
  struct request_t : lattis::serialization::kv_serializable<request_t> {
    std::vector<block_complete_entry> blocks;
    std::vector<crypto::hash> missed_ids;
    std::uint64_t current_blockchain_height = 0;

    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("blocks", self.blocks);
      walk.blobs("missed_ids", self.missed_ids);
      walk.field("current_blockchain_height", self.current_blockchain_height);
    }
  };
};

struct NOTIFY_REQUEST_CHAIN {
  static constexpr int ID = BC_COMMANDS_POOL_BASE + 6;
  struct request_t : lattis::serialization::kv_serializable<request_t> {
    std::list<crypto::hash> block_ids;
    bool prune = false;

    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.blobs("block_ids", self.block_ids);
      walk.field("prune", self.prune, false);
    }
  };
};

struct NOTIFY_RESPONSE_CHAIN_ENTRY {
  static constexpr int ID = BC_COMMANDS_POOL_BASE + 7;
  struct request_t : lattis::serialization::kv_serializable<request_t> {
    std::uint64_t start_height = 0;
    std::uint64_t total_height = 0;
    std::uint64_t cumulative_difficulty = 0;
    std::uint64_t cumulative_difficulty_top64 = 0;
    std::vector<crypto::hash> m_block_ids;
    std::vector<std::uint64_t> m_block_weights;
    std::string first_block;

    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("start_height", self.start_height);
      walk.field("total_height", self.total_height);
      walk.field("cumulative_difficulty", self.cumulative_difficulty);
      // Always written, also when 0; an older writer leaves it out, and then
      // it reads as 0.
      if constexpr (Walk::is_store)
        walk.field("cumulative_difficulty_top64", self.cumulative_difficulty_top64);
      else
        walk.field("cumulative_difficulty_top64", self.cumulative_difficulty_top64, std::uint64_t{0});
      walk.blobs("m_block_ids", self.m_block_ids);
      walk.blobs("m_block_weights", self.m_block_weights);
      walk.field("first_block", self.first_block);
    }
  };
};

struct NOTIFY_NEW_WISPEN_BLOCK {
  static constexpr int ID = BC_COMMANDS_POOL_BASE + 8;
  using request_t = new_block_request;
};

struct NOTIFY_REQUEST_WISPEN_MISSING_TX {
  static constexpr int ID = BC_COMMANDS_POOL_BASE + 9;
  struct request_t : lattis::serialization::kv_serializable<request_t> {
    crypto::hash block_hash{};
    std::uint64_t current_blockchain_height = 0;
    std::vector<std::uint64_t> missing_tx_indices;

    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.blob("block_hash", self.block_hash);
      walk.field("current_blockchain_height", self.current_blockchain_height);
      walk.blobs("missing_tx_indices", self.missing_tx_indices);
    }
  };
};

struct NOTIFY_GET_TXPOOL_COMPLEMENT {
  static constexpr int ID = BC_COMMANDS_POOL_BASE + 10;
  struct request_t : lattis::serialization::kv_serializable<request_t> {
    std::vector<crypto::hash> hashes;

    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.blobs("hashes", self.hashes);
    }
  };
};

}  // namespace nodara
