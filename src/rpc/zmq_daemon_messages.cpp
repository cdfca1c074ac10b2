#include "rpc/zmq_daemon_messages.h"

#include <utility>

#include "hex.h"

namespace nodara {

namespace json {

void toJsonValue(json_writer& dest, const std::list<crypto::hash>& hashes) {
  dest.StartArray();
  for (const crypto::hash& hash : hashes) toJsonValue(dest, hash);
  dest.EndArray();
}

void fromJsonValue(const rapidjson::Value& value, std::list<crypto::hash>& hashes) {
  if (!value.IsArray()) throw WRONG_TYPE("json array");
  hashes.clear();
  for (const rapidjson::Value& element : value.GetArray()) {
    hashes.emplace_back();
    fromJsonValue(element, hashes.back());
  }
}

void toJsonValue(json_writer& dest, const std::unordered_map<crypto::hash, rpc::transaction_info>& txs) {
  dest.StartObject();
  for (const auto& entry : txs) {
    char name[2 * sizeof(crypto::hash)];
    lattis::hex::encode_to_buffer(name, lattis::to_byte_span(&entry.first, sizeof(entry.first)));
    dest.Key(name, sizeof(name));
    toJsonValue(dest, entry.second);
  }
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& value, std::unordered_map<crypto::hash, rpc::transaction_info>& txs) {
  if (!value.IsObject()) throw WRONG_TYPE("json object");
  txs.clear();
  for (const auto& member : value.GetObject()) {
    crypto::hash hash{};
    fromJsonValue(member.name, hash);
    rpc::transaction_info info;
    fromJsonValue(member.value, info);
    txs.emplace(hash, std::move(info));  // the first member of a hash stays
  }
}

void toJsonValue(json_writer& dest, const rpc::key_images_with_tx_hashes& key_images) {
  dest.StartObject();
  for (const auto& entry : key_images) {
    char name[2 * sizeof(crypto::key_image)];
    lattis::hex::encode_to_buffer(name, lattis::to_byte_span(&entry.first, sizeof(entry.first)));
    dest.Key(name, sizeof(name));
    toJsonValue(dest, entry.second);
  }
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& value, rpc::key_images_with_tx_hashes& key_images) {
  if (!value.IsObject()) throw WRONG_TYPE("json object");
  key_images.clear();
  for (const auto& member : value.GetObject()) {
    crypto::key_image image{};
    fromJsonValue(member.name, image);
    std::vector<crypto::hash> hashes;
    fromJsonValue(member.value, hashes);
    key_images.emplace(image, std::move(hashes));  // the first member of a key image stays
  }
}

}  // namespace json

namespace rpc {

namespace {

// Reads the listed members in order, each into a fresh value assigned only
// once it is read; the body must be an object.
template <typename... Members>
void read_members(const rapidjson::Value& value, Members&&... members) {
  json::require_object(value);
  (json::read_member_fresh(value, members.first, members.second), ...);
}

template <typename T>
std::pair<const char*, T&> member(const char* key, T& field) {
  return {key, field};
}

// The container overloads above are not found by the generic writer's
// lookup; they are written here by name.
void write_hash_list(json::json_writer& dest, const char* key, const std::list<crypto::hash>& hashes) {
  dest.Key(key);
  json::toJsonValue(dest, hashes);
}

}  // namespace

void GetHeight::Response::toJson(json::json_writer& dest) const { json::write_member(dest, "height", height); }
void GetHeight::Response::fromJson(const rapidjson::Value& value) { read_members(value, member("height", height)); }

void GetBlocksFast::Request::toJson(json::json_writer& dest) const {
  write_hash_list(dest, "block_ids", block_ids);
  json::write_member(dest, "start_height", start_height);
  json::write_member(dest, "prune", prune);
}
void GetBlocksFast::Request::fromJson(const rapidjson::Value& value) {
  json::require_object(value);
  std::list<crypto::hash> ids;
  json::fromJsonValue(json::get_member(value, "block_ids"), ids);
  block_ids = std::move(ids);
  read_members(value, member("start_height", start_height), member("prune", prune));
}

void GetBlocksFast::Response::toJson(json::json_writer& dest) const {
  json::write_member(dest, "blocks", blocks);
  json::write_member(dest, "start_height", start_height);
  json::write_member(dest, "current_height", current_height);
  json::write_member(dest, "output_indices", output_indices);
}
void GetBlocksFast::Response::fromJson(const rapidjson::Value& value) {
  read_members(value, member("blocks", blocks), member("start_height", start_height),
               member("current_height", current_height), member("output_indices", output_indices));
}

void GetHashesFast::Request::toJson(json::json_writer& dest) const {
  write_hash_list(dest, "known_hashes", known_hashes);
  json::write_member(dest, "start_height", start_height);
}
void GetHashesFast::Request::fromJson(const rapidjson::Value& value) {
  json::require_object(value);
  std::list<crypto::hash> hashes;
  json::fromJsonValue(json::get_member(value, "known_hashes"), hashes);
  known_hashes = std::move(hashes);
  read_members(value, member("start_height", start_height));
}

void GetHashesFast::Response::toJson(json::json_writer& dest) const {
  json::write_member(dest, "hashes", hashes);
  json::write_member(dest, "start_height", start_height);
  json::write_member(dest, "current_height", current_height);
}
void GetHashesFast::Response::fromJson(const rapidjson::Value& value) {
  read_members(value, member("hashes", hashes), member("start_height", start_height),
               member("current_height", current_height));
}

void GetTransactions::Request::toJson(json::json_writer& dest) const {
  json::write_member(dest, "tx_hashes", tx_hashes);
}
void GetTransactions::Request::fromJson(const rapidjson::Value& value) {
  read_members(value, member("tx_hashes", tx_hashes));
}

void GetTransactions::Response::toJson(json::json_writer& dest) const {
  dest.Key("txs");
  json::toJsonValue(dest, txs);
  json::write_member(dest, "missed_hashes", missed_hashes);
}
void GetTransactions::Response::fromJson(const rapidjson::Value& value) {
  json::require_object(value);
  std::unordered_map<crypto::hash, transaction_info> read;
  json::fromJsonValue(json::get_member(value, "txs"), read);
  txs = std::move(read);
  read_members(value, member("missed_hashes", missed_hashes));
}

void KeyImagesSpent::Request::toJson(json::json_writer& dest) const {
  json::write_member(dest, "key_images", key_images);
}
void KeyImagesSpent::Request::fromJson(const rapidjson::Value& value) {
  read_members(value, member("key_images", key_images));
}

void KeyImagesSpent::Response::toJson(json::json_writer& dest) const {
  json::write_member(dest, "spent_status", spent_status);
}
void KeyImagesSpent::Response::fromJson(const rapidjson::Value& value) {
  read_members(value, member("spent_status", spent_status));
}

void GetTxGlobalOutputIndices::Request::toJson(json::json_writer& dest) const {
  json::write_member(dest, "tx_hash", tx_hash);
}
void GetTxGlobalOutputIndices::Request::fromJson(const rapidjson::Value& value) {
  read_members(value, member("tx_hash", tx_hash));
}

void GetTxGlobalOutputIndices::Response::toJson(json::json_writer& dest) const {
  json::write_member(dest, "output_indices", output_indices);
}
void GetTxGlobalOutputIndices::Response::fromJson(const rapidjson::Value& value) {
  read_members(value, member("output_indices", output_indices));
}

void SendRawTx::Request::toJson(json::json_writer& dest) const {
  json::write_member(dest, "tx", tx);
  json::write_member(dest, "relay", relay);
}
void SendRawTx::Request::fromJson(const rapidjson::Value& value) {
  read_members(value, member("tx", tx), member("relay", relay));
}

void SendRawTx::Response::toJson(json::json_writer& dest) const { json::write_member(dest, "relayed", relayed); }
void SendRawTx::Response::fromJson(const rapidjson::Value& value) {
  read_members(value, member("relayed", relayed));
}

void SendRawTxHex::Request::toJson(json::json_writer& dest) const {
  json::write_member(dest, "tx_as_hex", tx_as_hex);
  json::write_member(dest, "relay", relay);
}
void SendRawTxHex::Request::fromJson(const rapidjson::Value& value) {
  read_members(value, member("tx_as_hex", tx_as_hex), member("relay", relay));
}

void MiningStatus::Response::toJson(json::json_writer& dest) const {
  json::write_member(dest, "active", active);
  json::write_member(dest, "speed", speed);
  json::write_member(dest, "threads_count", threads_count);
  json::write_member(dest, "address", address);
  json::write_member(dest, "is_background_mining_enabled", is_background_mining_enabled);
}
void MiningStatus::Response::fromJson(const rapidjson::Value& value) {
  read_members(value, member("active", active), member("speed", speed), member("threads_count", threads_count),
               member("address", address), member("is_background_mining_enabled", is_background_mining_enabled));
}

void GetBlockHash::Request::toJson(json::json_writer& dest) const { json::write_member(dest, "height", height); }
void GetBlockHash::Request::fromJson(const rapidjson::Value& value) {
  read_members(value, member("height", height));
}

void GetBlockHash::Response::toJson(json::json_writer& dest) const { json::write_member(dest, "hash", hash); }
void GetBlockHash::Response::fromJson(const rapidjson::Value& value) { read_members(value, member("hash", hash)); }

void HeaderResponse::toJson(json::json_writer& dest) const { json::write_member(dest, "header", header); }
void HeaderResponse::fromJson(const rapidjson::Value& value) { read_members(value, member("header", header)); }

void GetBlockHeaderByHash::Request::toJson(json::json_writer& dest) const { json::write_member(dest, "hash", hash); }
void GetBlockHeaderByHash::Request::fromJson(const rapidjson::Value& value) {
  read_members(value, member("hash", hash));
}

void GetBlockHeaderByHeight::Request::toJson(json::json_writer& dest) const {
  json::write_member(dest, "height", height);
}
void GetBlockHeaderByHeight::Request::fromJson(const rapidjson::Value& value) {
  read_members(value, member("height", height));
}

void GetBlockHeadersByHeight::Request::toJson(json::json_writer& dest) const {
  json::write_member(dest, "heights", heights);
}
void GetBlockHeadersByHeight::Request::fromJson(const rapidjson::Value& value) {
  read_members(value, member("heights", heights));
}

void GetBlockHeadersByHeight::Response::toJson(json::json_writer& dest) const {
  json::write_member(dest, "headers", headers);
}
void GetBlockHeadersByHeight::Response::fromJson(const rapidjson::Value& value) {
  read_members(value, member("headers", headers));
}

void GetPeerList::Response::toJson(json::json_writer& dest) const {
  json::write_member(dest, "white_list", white_list);
  json::write_member(dest, "gray_list", gray_list);
}
void GetPeerList::Response::fromJson(const rapidjson::Value& value) {
  read_members(value, member("white_list", white_list), member("gray_list", gray_list));
}

void SetLogLevel::Request::toJson(json::json_writer& dest) const {
  json::write_member(dest, "level", static_cast<int>(level));
}
void SetLogLevel::Request::fromJson(const rapidjson::Value& value) { read_members(value, member("level", level)); }

void GetRPCVersion::Response::toJson(json::json_writer& dest) const { json::write_member(dest, "version", version); }
void GetRPCVersion::Response::fromJson(const rapidjson::Value& value) {
  read_members(value, member("version", version));
}

void StartMining::Request::toJson(json::json_writer& dest) const {
  json::write_member(dest, "miner_address", miner_address);
  json::write_member(dest, "threads_count", threads_count);
  json::write_member(dest, "do_background_mining", do_background_mining);
  json::write_member(dest, "ignore_battery", ignore_battery);
}
void StartMining::Request::fromJson(const rapidjson::Value& value) {
  read_members(value, member("miner_address", miner_address), member("threads_count", threads_count),
               member("do_background_mining", do_background_mining), member("ignore_battery", ignore_battery));
}

void GetInfo::Response::toJson(json::json_writer& dest) const { json::write_member(dest, "info", info); }
void GetInfo::Response::fromJson(const rapidjson::Value& value) { read_members(value, member("info", info)); }

void GetTransactionPool::Response::toJson(json::json_writer& dest) const {
  json::write_member(dest, "transactions", transactions);
  dest.Key("key_images");
  json::toJsonValue(dest, key_images);
}
void GetTransactionPool::Response::fromJson(const rapidjson::Value& value) {
  read_members(value, member("transactions", transactions));
  key_images_with_tx_hashes read;
  json::fromJsonValue(json::get_member(value, "key_images"), read);
  key_images = std::move(read);
}

void HardForkInfo::Request::toJson(json::json_writer& dest) const { json::write_member(dest, "version", version); }
void HardForkInfo::Request::fromJson(const rapidjson::Value& value) {
  read_members(value, member("version", version));
}

void HardForkInfo::Response::toJson(json::json_writer& dest) const { json::write_member(dest, "info", info); }
void HardForkInfo::Response::fromJson(const rapidjson::Value& value) { read_members(value, member("info", info)); }

void GetOutputHistogram::Request::toJson(json::json_writer& dest) const {
  json::write_member(dest, "amounts", amounts);
  json::write_member(dest, "min_count", min_count);
  json::write_member(dest, "max_count", max_count);
  json::write_member(dest, "unlocked", unlocked);
  json::write_member(dest, "recent_cutoff", recent_cutoff);
}
void GetOutputHistogram::Request::fromJson(const rapidjson::Value& value) {
  read_members(value, member("amounts", amounts), member("min_count", min_count), member("max_count", max_count),
               member("unlocked", unlocked), member("recent_cutoff", recent_cutoff));
}

void GetOutputHistogram::Response::toJson(json::json_writer& dest) const {
  json::write_member(dest, "histogram", histogram);
}
void GetOutputHistogram::Response::fromJson(const rapidjson::Value& value) {
  read_members(value, member("histogram", histogram));
}

void GetOutputKeys::Request::toJson(json::json_writer& dest) const { json::write_member(dest, "outputs", outputs); }
void GetOutputKeys::Request::fromJson(const rapidjson::Value& value) {
  read_members(value, member("outputs", outputs));
}

void GetOutputKeys::Response::toJson(json::json_writer& dest) const { json::write_member(dest, "keys", keys); }
void GetOutputKeys::Response::fromJson(const rapidjson::Value& value) { read_members(value, member("keys", keys)); }

void GetFeeEstimate::Request::toJson(json::json_writer& dest) const {
  json::write_member(dest, "num_grace_blocks", num_grace_blocks);
}
void GetFeeEstimate::Request::fromJson(const rapidjson::Value& value) {
  read_members(value, member("num_grace_blocks", num_grace_blocks));
}

void GetFeeEstimate::Response::toJson(json::json_writer& dest) const {
  json::write_member(dest, "fees", fees);
  json::write_member(dest, "estimated_base_fee", estimated_base_fee);
  json::write_member(dest, "fee_mask", fee_mask);
  json::write_member(dest, "size_scale", size_scale);
  json::write_member(dest, "hard_fork_version", static_cast<unsigned>(hard_fork_version));
}
void GetFeeEstimate::Response::fromJson(const rapidjson::Value& value) {
  read_members(value, member("fees", fees), member("estimated_base_fee", estimated_base_fee),
               member("fee_mask", fee_mask), member("size_scale", size_scale),
               member("hard_fork_version", hard_fork_version));
}

void GetOutputDistribution::Request::toJson(json::json_writer& dest) const {
  json::write_member(dest, "amounts", amounts);
  json::write_member(dest, "from_height", from_height);
  json::write_member(dest, "to_height", to_height);
  json::write_member(dest, "cumulative", cumulative);
}
void GetOutputDistribution::Request::fromJson(const rapidjson::Value& value) {
  read_members(value, member("amounts", amounts), member("from_height", from_height),
               member("to_height", to_height), member("cumulative", cumulative));
}

void GetOutputDistribution::Response::toJson(json::json_writer& dest) const {
  json::write_member(dest, "status", status);
  json::write_member(dest, "distributions", distributions);
}
void GetOutputDistribution::Response::fromJson(const rapidjson::Value& value) {
  read_members(value, member("status", status), member("distributions", distributions));
}

}  // namespace rpc
}  // namespace nodara
