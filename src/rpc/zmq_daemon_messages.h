// The request and response bodies of the ZeroMQ interface's methods. Each
// class writes its own members, in the order listed, into the body object the
// envelope opened, and reads them back from "params": every listed key is
// required, the first member of a name wins, and reading stops at the first
// key that is missing or malformed. Classes without members read nothing, not
// even whether the body is an object.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "nodara_basic/nodara_basic.h"
#include "rpc/message_data_structs.h"
#include "rpc/zmq_message.h"

namespace nodara {
namespace rpc {

// A body without members of its own: writes and reads nothing.
class EmptyMessage : public Message {
 public:
  void toJson(json::json_writer&) const override {}
  void fromJson(const rapidjson::Value&) override {}
};

struct GetHeight {
  class Request : public EmptyMessage {};
  class Response : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::uint64_t height = 0;
  };
};

struct GetBlocksFast {
  class Request : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::list<crypto::hash> block_ids;
    std::uint64_t start_height = 0;
    bool prune = false;
  };
  class Response : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::vector<block_with_transactions> blocks;
    std::uint64_t start_height = 0;
    std::uint64_t current_height = 0;
    std::vector<std::vector<std::vector<std::uint64_t>>> output_indices;
  };
};

struct GetHashesFast {
  class Request : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::list<crypto::hash> known_hashes;
    std::uint64_t start_height = 0;
  };
  class Response : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::vector<crypto::hash> hashes;
    std::uint64_t start_height = 0;
    std::uint64_t current_height = 0;
  };
};

struct GetTransactions {
  class Request : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::vector<crypto::hash> tx_hashes;
  };
  class Response : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::unordered_map<crypto::hash, transaction_info> txs;
    std::vector<crypto::hash> missed_hashes;
  };
};

struct KeyImagesSpent {
  class Request : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::vector<crypto::key_image> key_images;
  };
  class Response : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::vector<std::uint64_t> spent_status;
  };
};

struct GetTxGlobalOutputIndices {
  class Request : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    crypto::hash tx_hash{};
  };
  class Response : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::vector<std::uint64_t> output_indices;
  };
};

struct SendRawTx {
  class Request : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    transaction tx;
    bool relay = false;
  };
  class Response : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    bool relayed = false;
  };
};

struct SendRawTxHex {
  class Request : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::string tx_as_hex;
    bool relay = false;
  };
  using Response = SendRawTx::Response;
};

struct StopMining {
  class Request : public EmptyMessage {};
  class Response : public EmptyMessage {};
};

struct MiningStatus {
  class Request : public EmptyMessage {};
  class Response : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    bool active = false;
    std::uint64_t speed = 0;
    std::uint64_t threads_count = 0;
    std::string address;
    bool is_background_mining_enabled = false;
  };
};

struct SaveBC {
  class Request : public EmptyMessage {};
  class Response : public EmptyMessage {};
};

struct GetBlockHash {
  class Request : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::uint64_t height = 0;
  };
  class Response : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    crypto::hash hash{};
  };
};

// The three single-header methods share one response.
class HeaderResponse : public Message {
 public:
  void toJson(json::json_writer& dest) const override;
  void fromJson(const rapidjson::Value& value) override;
  block_header_record header;
};

struct GetLastBlockHeader {
  class Request : public EmptyMessage {};
  class Response : public HeaderResponse {};
};

struct GetBlockHeaderByHash {
  class Request : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    crypto::hash hash{};
  };
  class Response : public HeaderResponse {};
};

struct GetBlockHeaderByHeight {
  class Request : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::uint64_t height = 0;
  };
  class Response : public HeaderResponse {};
};

struct GetBlockHeadersByHeight {
  class Request : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::vector<std::uint64_t> heights;
  };
  class Response : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::vector<block_header_record> headers;
  };
};

struct GetPeerList {
  class Request : public EmptyMessage {};
  class Response : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::vector<peer> white_list;
    std::vector<peer> gray_list;
  };
};

struct SetLogLevel {
  class Request : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::int8_t level = 0;
  };
  class Response : public EmptyMessage {};
};

struct GetRPCVersion {
  class Request : public EmptyMessage {};
  class Response : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::uint32_t version = 0;
  };
};

struct StartMining {
  class Request : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::string miner_address;
    std::uint64_t threads_count = 0;
    bool do_background_mining = false;
    bool ignore_battery = false;
  };
  class Response : public EmptyMessage {};
};

struct GetInfo {
  class Request : public EmptyMessage {};
  class Response : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    daemon_info_record info;
  };
};

struct GetTransactionPool {
  class Request : public EmptyMessage {};
  class Response : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::vector<tx_in_pool> transactions;
    key_images_with_tx_hashes key_images;
  };
};

struct HardForkInfo {
  class Request : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::uint8_t version = 0;
  };
  class Response : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    hard_fork_info info;
  };
};

struct GetOutputHistogram {
  class Request : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::vector<std::uint64_t> amounts;
    std::uint64_t min_count = 0;
    std::uint64_t max_count = 0;
    bool unlocked = false;
    std::uint64_t recent_cutoff = 0;
  };
  class Response : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::vector<output_histogram_entry> histogram;
  };
};

struct GetOutputKeys {
  class Request : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::vector<output_amount_and_index> outputs;
  };
  class Response : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::vector<output_key_mask_unlocked> keys;
  };
};

struct GetFeeEstimate {
  class Request : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::uint64_t num_grace_blocks = 0;
  };
  class Response : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::vector<std::uint64_t> fees;
    std::uint64_t estimated_base_fee = 0;
    std::uint64_t fee_mask = 0;
    std::uint32_t size_scale = 0;
    std::uint8_t hard_fork_version = 0;
  };
};

struct GetOutputDistribution {
  class Request : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::vector<std::uint64_t> amounts;
    std::uint64_t from_height = 0;
    std::uint64_t to_height = 0;
    bool cumulative = false;
  };
  // Writes the base's status under "status" beside the distributions.
  class Response : public Message {
   public:
    void toJson(json::json_writer& dest) const override;
    void fromJson(const rapidjson::Value& value) override;
    std::vector<output_distribution_record> distributions;
  };
};

}  // namespace rpc

namespace json {
void toJsonValue(json_writer& dest, const std::list<crypto::hash>& hashes);
void fromJsonValue(const rapidjson::Value& value, std::list<crypto::hash>& hashes);
void toJsonValue(json_writer& dest, const std::unordered_map<crypto::hash, rpc::transaction_info>& txs);
void fromJsonValue(const rapidjson::Value& value, std::unordered_map<crypto::hash, rpc::transaction_info>& txs);
void toJsonValue(json_writer& dest, const rpc::key_images_with_tx_hashes& key_images);
void fromJsonValue(const rapidjson::Value& value, rpc::key_images_with_tx_hashes& key_images);
}  // namespace json

}  // namespace nodara
