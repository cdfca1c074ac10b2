// The JSON forms of the chain, pool and reply records of the ZeroMQ interface.
#include "rpc/json_object.h"

#include "nodara_core/tx_pool.h"

#include <utility>

namespace nodara {
namespace json {

// Passes pointer and length instead of a C string, because a blob is raw bytes and may hold zero
// bytes anywhere. How those bytes become JSON text is settled by the toJsonValue overload for a
// pointer and a size, not here.
void write_blob(json_writer& dest, const blobdata& blob) { toJsonValue(dest, blob.data(), blob.size()); }

// Takes the string as the parser holds it, with no hex or other decoding, so "abcd" gives a blob
// of four bytes and an empty string an empty blob. Anything but a JSON string, null included,
// throws before the blob is touched.
void read_blob(const rapidjson::Value& value, blobdata& blob) {
  // rapidjson allows GetString and GetStringLength on string values only, so this test has to come
  // before them.
  if (!value.IsString()) throw WRONG_TYPE("string");
  // The explicit length keeps what follows an embedded zero: a JSON string of "a", a zero
  // character and "b" gives three bytes, where assigning from the bare pointer would stop after
  // one.
  blob.assign(value.GetString(), value.GetStringLength());
}

namespace {

// Reads into a local blob and moves it to the caller only at the end, so a throw from the lookup
// or from read_blob leaves the caller's blob with its old content.
void read_blob_member(const rapidjson::Value& object, const char* key, blobdata& blob) {
  blobdata read;
  read_blob(get_member(object, key), read);
  blob = std::move(read);
}

}  // namespace

// --- chain and pool entries -----------------------------------------------------

void toJsonValue(json_writer& dest, const tx_blob_entry& entry) {
  dest.StartObject();
  // The key is written by hand because the blob goes through write_blob and not through
  // write_member. Exactly one value has to follow it before the next key.
  dest.Key("blob");
  write_blob(dest, entry.blob);
  write_member(dest, "prunable_hash", entry.prunable_hash);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& value, tx_blob_entry& entry) {
  // This check has to come before any lookup, here and in the other object readers: rapidjson
  // defines member access only for a value that is an object.
  require_object(value);
  // Members are stored one after another, so an exception from the second leaves the blob already
  // replaced. The entry is complete only once the function has returned.
  read_blob_member(value, "blob", entry.blob);
  read_member_fresh(value, "prunable_hash", entry.prunable_hash);
}

// The pruned flag and the block weight do not travel.
void toJsonValue(json_writer& dest, const block_complete_entry& entry) {
  dest.StartObject();
  dest.Key("block");
  write_blob(dest, entry.block);
  // The field txs travels under the name "transactions". The reader below looks for that same
  // name, so the two have to change together.
  write_member(dest, "transactions", entry.txs);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& value, block_complete_entry& entry) {
  // The pruned flag and the block weight keep whatever the caller had in them, since nothing here
  // assigns them. Code that needs them after a read has to set them itself.
  require_object(value);
  read_blob_member(value, "block", entry.block);
  read_member_fresh(value, "transactions", entry.txs);
}

// Uses the same two member names as block_complete_entry, but "block" is written here by the
// overload for its type and there as a blob string. The names alone therefore do not tell the two
// forms apart.
void toJsonValue(json_writer& dest, const rpc::block_with_transactions& entry) {
  dest.StartObject();
  write_member(dest, "block", entry.block);
  write_member(dest, "transactions", entry.transactions);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& value, rpc::block_with_transactions& entry) {
  require_object(value);
  read_member_fresh(value, "block", entry.block);
  read_member_fresh(value, "transactions", entry.transactions);
}

// The height first, though the record holds the transaction first.
void toJsonValue(json_writer& dest, const rpc::transaction_info& info) {
  dest.StartObject();
  write_member(dest, "height", info.height);
  write_member(dest, "in_pool", info.in_pool);
  write_member(dest, "transaction", info.transaction);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& value, rpc::transaction_info& info) {
  // Members are found by name, so their order in the JSON does not matter. The order of the reads
  // only decides which error is reported when several members are bad.
  require_object(value);
  read_member_fresh(value, "height", info.height);
  read_member_fresh(value, "in_pool", info.in_pool);
  read_member_fresh(value, "transaction", info.transaction);
}

void toJsonValue(json_writer& dest, const rpc::output_key_and_amount_index& output) {
  dest.StartObject();
  write_member(dest, "amount_index", output.amount_index);
  write_member(dest, "key", output.key);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& value, rpc::output_key_and_amount_index& output) {
  require_object(value);
  read_member_fresh(value, "amount_index", output.amount_index);
  read_member_fresh(value, "key", output.key);
}

void toJsonValue(json_writer& dest, const rpc::amount_with_outputs& outputs) {
  dest.StartObject();
  write_member(dest, "amount", outputs.amount);
  write_member(dest, "outputs", outputs.outputs);
  dest.EndObject();
}

// The amount and the list are read independently. Nothing here sorts the outputs, looks for
// repeated ones or relates them to the amount.
void fromJsonValue(const rapidjson::Value& value, rpc::amount_with_outputs& outputs) {
  require_object(value);
  read_member_fresh(value, "amount", outputs.amount);
  read_member_fresh(value, "outputs", outputs.outputs);
}

void toJsonValue(json_writer& dest, const rpc::tx_in_pool& tx) {
  dest.StartObject();
  // All fifteen members are written unconditionally, so a transaction that has a zero height or
  // time still goes through the same calls. The reader asks for fourteen of them.
  write_member(dest, "tx", tx.tx);
  write_member(dest, "tx_hash", tx.tx_hash);
  write_member(dest, "blob_size", tx.blob_size);
  write_member(dest, "weight", tx.weight);
  write_member(dest, "fee", tx.fee);
  write_member(dest, "max_used_block_hash", tx.max_used_block_hash);
  write_member(dest, "max_used_block_height", tx.max_used_block_height);
  write_member(dest, "kept_by_block", tx.kept_by_block);
  write_member(dest, "last_failed_block_hash", tx.last_failed_block_hash);
  write_member(dest, "last_failed_block_height", tx.last_failed_block_height);
  write_member(dest, "receive_time", tx.receive_time);
  write_member(dest, "last_relayed_time", tx.last_relayed_time);
  write_member(dest, "relayed", tx.relayed);
  write_member(dest, "do_not_relay", tx.do_not_relay);
  write_member(dest, "double_spend_seen", tx.double_spend_seen);
  dest.EndObject();
}

// "tx_hash" is never read: the receiver has the transaction to hash.
void fromJsonValue(const rapidjson::Value& value, rpc::tx_in_pool& tx) {
  // The field tx_hash keeps the value it had before the call, even when the JSON carries one, so
  // after a read into a reused record it may belong to another transaction. Code that needs the
  // hash has to compute it from tx.tx.
  require_object(value);
  read_member_fresh(value, "tx", tx.tx);
  read_member_fresh(value, "blob_size", tx.blob_size);
  read_member_fresh(value, "weight", tx.weight);
  read_member_fresh(value, "fee", tx.fee);
  read_member_fresh(value, "max_used_block_hash", tx.max_used_block_hash);
  read_member_fresh(value, "max_used_block_height", tx.max_used_block_height);
  read_member_fresh(value, "kept_by_block", tx.kept_by_block);
  read_member_fresh(value, "last_failed_block_hash", tx.last_failed_block_hash);
  read_member_fresh(value, "last_failed_block_height", tx.last_failed_block_height);
  read_member_fresh(value, "receive_time", tx.receive_time);
  read_member_fresh(value, "last_relayed_time", tx.last_relayed_time);
  read_member_fresh(value, "relayed", tx.relayed);
  read_member_fresh(value, "do_not_relay", tx.do_not_relay);
  read_member_fresh(value, "double_spend_seen", tx.double_spend_seen);
}

// --- daemon information, output distribution and backlog ------------------------

namespace {

// Gives the bits from 64 upwards: any value below 2^64 gives 0, and 2^64 + 5 gives 1, with the 5
// left to the separate low member. The cast loses nothing as long as the value is below 2^128.
std::uint64_t high_half(const difficulty_type& value) { return static_cast<std::uint64_t>(value >> 64); }

// Undoes the split: high 1 and low 5 give 2^64 + 5, and high 0 gives low unchanged. The high half
// is widened before the shift, because shifting a 64-bit integer by 64 is undefined. The addition
// cannot carry into the high half, since the shifted part has 64 zero bits at the bottom.
difficulty_type from_halves(std::uint64_t high, std::uint64_t low) {
  return (difficulty_type(high) << 64) + difficulty_type(low);
}

}  // namespace

// Each wide difficulty is sent as two members, the plain field as the low half and a "_top64"
// member as the high half. The low bits of the wide value itself are not written, so a round trip
// is exact only if info.difficulty holds the low 64 bits of info.wide_difficulty, and likewise for
// the cumulative pair.
void toJsonValue(json_writer& dest, const rpc::daemon_info_record& info) {
  dest.StartObject();
  write_member(dest, "height", info.height);
  write_member(dest, "target_height", info.target_height);
  write_member(dest, "top_block_height", info.top_block_height);
  write_member(dest, "difficulty", info.difficulty);
  // With a wide difficulty of 3 * 2^64 + 7 this writes 3; the 7 has to be in info.difficulty
  // already.
  write_member(dest, "difficulty_top64", high_half(info.wide_difficulty));
  write_member(dest, "target", info.target);
  write_member(dest, "tx_count", info.tx_count);
  write_member(dest, "tx_pool_size", info.tx_pool_size);
  write_member(dest, "alt_blocks_count", info.alt_blocks_count);
  write_member(dest, "outgoing_connections_count", info.outgoing_connections_count);
  write_member(dest, "incoming_connections_count", info.incoming_connections_count);
  write_member(dest, "white_peerlist_size", info.white_peerlist_size);
  write_member(dest, "grey_peerlist_size", info.grey_peerlist_size);
  // The three network flags and nettype are sent side by side as stored. Neither the writer nor
  // the reader checks that they agree.
  write_member(dest, "mainnet", info.mainnet);
  write_member(dest, "testnet", info.testnet);
  write_member(dest, "stagenet", info.stagenet);
  write_member(dest, "nettype", info.nettype);
  write_member(dest, "top_block_hash", info.top_block_hash);
  write_member(dest, "cumulative_difficulty", info.cumulative_difficulty);
  write_member(dest, "cumulative_difficulty_top64", high_half(info.wide_cumulative_difficulty));
  write_member(dest, "block_size_limit", info.block_size_limit);
  write_member(dest, "block_weight_limit", info.block_weight_limit);
  write_member(dest, "block_size_median", info.block_size_median);
  write_member(dest, "block_weight_median", info.block_weight_median);
  write_member(dest, "adjusted_time", info.adjusted_time);
  write_member(dest, "start_time", info.start_time);
  write_member(dest, "version", info.version);
  dest.EndObject();
}

// The two wide difficulties change only once every member has been read.
void fromJsonValue(const rapidjson::Value& value, rpc::daemon_info_record& info) {
  require_object(value);
  // The top halves wait in locals, because each is of use only together with its low half, which
  // is read straight into the record.
  std::uint64_t difficulty_top64 = 0;
  std::uint64_t cumulative_top64 = 0;
  // The plain members go directly into the record, so a bad member part way through leaves those
  // before it already overwritten.
  read_member(value, "height", info.height);
  read_member(value, "target_height", info.target_height);
  read_member(value, "top_block_height", info.top_block_height);
  read_member(value, "difficulty", info.difficulty);
  read_member(value, "difficulty_top64", difficulty_top64);
  read_member(value, "target", info.target);
  read_member(value, "tx_count", info.tx_count);
  read_member(value, "tx_pool_size", info.tx_pool_size);
  read_member(value, "alt_blocks_count", info.alt_blocks_count);
  read_member(value, "outgoing_connections_count", info.outgoing_connections_count);
  read_member(value, "incoming_connections_count", info.incoming_connections_count);
  read_member(value, "white_peerlist_size", info.white_peerlist_size);
  read_member(value, "grey_peerlist_size", info.grey_peerlist_size);
  read_member(value, "mainnet", info.mainnet);
  read_member(value, "testnet", info.testnet);
  read_member(value, "stagenet", info.stagenet);
  read_member(value, "nettype", info.nettype);
  read_member_fresh(value, "top_block_hash", info.top_block_hash);
  read_member(value, "cumulative_difficulty", info.cumulative_difficulty);
  read_member(value, "cumulative_difficulty_top64", cumulative_top64);
  read_member(value, "block_size_limit", info.block_size_limit);
  read_member(value, "block_weight_limit", info.block_weight_limit);
  read_member(value, "block_size_median", info.block_size_median);
  read_member(value, "block_weight_median", info.block_weight_median);
  read_member(value, "adjusted_time", info.adjusted_time);
  read_member(value, "start_time", info.start_time);
  read_member(value, "version", info.version);
  // Has to follow the read of "difficulty": placed earlier, it would join the new top half with
  // the old low half. A top half of 2 and a low half of 9 give 2 * 2^64 + 9.
  info.wide_difficulty = from_halves(difficulty_top64, info.difficulty);
  info.wide_cumulative_difficulty = from_halves(cumulative_top64, info.cumulative_difficulty);
}

// Flattens the nested data part: the distribution, start height and base come from record.data,
// the amount from the record itself, and all four become members of one object. The reader puts
// each back in its place.
void toJsonValue(json_writer& dest, const rpc::output_distribution_record& record) {
  dest.StartObject();
  write_member(dest, "distribution", record.data.distribution);
  write_member(dest, "amount", record.amount);
  write_member(dest, "start_height", record.data.start_height);
  write_member(dest, "base", record.data.base);
  dest.EndObject();
}

// Takes the four members as independent values. The length of the distribution is not compared
// with the start height or with anything else.
void fromJsonValue(const rapidjson::Value& value, rpc::output_distribution_record& record) {
  require_object(value);
  read_member_fresh(value, "distribution", record.data.distribution);
  read_member(value, "amount", record.amount);
  read_member(value, "start_height", record.data.start_height);
  read_member(value, "base", record.data.base);
}

void toJsonValue(json_writer& dest, const tx_block_template_backlog_entry& entry) {
  dest.StartObject();
  write_member(dest, "id", entry.id);
  write_member(dest, "weight", entry.weight);
  write_member(dest, "fee", entry.fee);
  dest.EndObject();
}

// Nothing here rejects a weight of zero, which matters to code that divides the fee by the weight.
void fromJsonValue(const rapidjson::Value& value, tx_block_template_backlog_entry& entry) {
  require_object(value);
  read_member(value, "id", entry.id);
  read_member(value, "weight", entry.weight);
  read_member(value, "fee", entry.fee);
}

// --- block headers --------------------------------------------------------------

void toJsonValue(json_writer& dest, const rpc::block_header_record& header) {
  dest.StartObject();
  write_member(dest, "major_version", header.major_version);
  write_member(dest, "minor_version", header.minor_version);
  write_member(dest, "timestamp", header.timestamp);
  write_member(dest, "prev_id", header.prev_id);
  write_member(dest, "nonce", header.nonce);
  write_member(dest, "height", header.height);
  write_member(dest, "depth", header.depth);
  write_member(dest, "hash", header.hash);
  // There is one difficulty member and no "_top64" companion, in contrast to the daemon
  // information above.
  write_member(dest, "difficulty", header.difficulty);
  write_member(dest, "reward", header.reward);
  dest.EndObject();
}

// The hash is taken from the JSON as it stands and is not recomputed from the other members. A
// caller that relies on the two agreeing has to check that itself.
void fromJsonValue(const rapidjson::Value& value, rpc::block_header_record& header) {
  require_object(value);
  read_member(value, "major_version", header.major_version);
  read_member(value, "minor_version", header.minor_version);
  read_member(value, "timestamp", header.timestamp);
  read_member(value, "prev_id", header.prev_id);
  read_member(value, "nonce", header.nonce);
  read_member(value, "height", header.height);
  read_member(value, "depth", header.depth);
  read_member(value, "hash", header.hash);
  read_member(value, "difficulty", header.difficulty);
  read_member(value, "reward", header.reward);
}

// --- peers ----------------------------------------------------------------------

void toJsonValue(json_writer& dest, const rpc::peer& peer) {
  dest.StartObject();
  write_member(dest, "id", peer.id);
  // The address goes out in the form the record holds it; no conversion to text or change of byte
  // order takes place in this function or its reader.
  write_member(dest, "ip", peer.ip);
  write_member(dest, "port", peer.port);
  write_member(dest, "rpc_port", peer.rpc_port);
  write_member(dest, "rpc_credits_per_hash", peer.rpc_credits_per_hash);
  write_member(dest, "last_seen", peer.last_seen);
  write_member(dest, "pruning_seed", peer.pruning_seed);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& value, rpc::peer& peer) {
  require_object(value);
  read_member_fresh(value, "id", peer.id);
  read_member_fresh(value, "ip", peer.ip);
  read_member_fresh(value, "port", peer.port);
  read_member_fresh(value, "rpc_port", peer.rpc_port);
  read_member_fresh(value, "rpc_credits_per_hash", peer.rpc_credits_per_hash);
  read_member_fresh(value, "last_seen", peer.last_seen);
  read_member_fresh(value, "pruning_seed", peer.pruning_seed);
}

// --- reply records --------------------------------------------------------------

void toJsonValue(json_writer& dest, const rpc::hard_fork_info& info) {
  dest.StartObject();
  write_member(dest, "version", info.version);
  write_member(dest, "enabled", info.enabled);
  write_member(dest, "window", info.window);
  write_member(dest, "votes", info.votes);
  write_member(dest, "threshold", info.threshold);
  write_member(dest, "voting", info.voting);
  write_member(dest, "state", info.state);
  write_member(dest, "earliest_height", info.earliest_height);
  dest.EndObject();
}

// The enabled flag and the state are read like the other members and not derived from votes and
// threshold, so contradictory values pass through unchanged.
void fromJsonValue(const rapidjson::Value& value, rpc::hard_fork_info& info) {
  require_object(value);
  read_member_fresh(value, "version", info.version);
  read_member_fresh(value, "enabled", info.enabled);
  read_member_fresh(value, "window", info.window);
  read_member_fresh(value, "votes", info.votes);
  read_member_fresh(value, "threshold", info.threshold);
  read_member_fresh(value, "voting", info.voting);
  read_member_fresh(value, "state", info.state);
  read_member_fresh(value, "earliest_height", info.earliest_height);
}

void toJsonValue(json_writer& dest, const rpc::output_histogram_entry& entry) {
  dest.StartObject();
  write_member(dest, "amount", entry.amount);
  write_member(dest, "total_count", entry.total_count);
  write_member(dest, "unlocked_count", entry.unlocked_count);
  write_member(dest, "recent_count", entry.recent_count);
  dest.EndObject();
}

// The counts are not compared with one another: a total of 5 beside an unlocked count of 9 is read
// without complaint.
void fromJsonValue(const rapidjson::Value& value, rpc::output_histogram_entry& entry) {
  require_object(value);
  read_member_fresh(value, "amount", entry.amount);
  read_member_fresh(value, "total_count", entry.total_count);
  read_member_fresh(value, "unlocked_count", entry.unlocked_count);
  read_member_fresh(value, "recent_count", entry.recent_count);
}

// The position is called "index" here but "amount_index" in the form of
// output_key_and_amount_index, so code that handles both has to keep the names apart.
void toJsonValue(json_writer& dest, const rpc::output_amount_and_index& output) {
  dest.StartObject();
  write_member(dest, "amount", output.amount);
  write_member(dest, "index", output.index);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& value, rpc::output_amount_and_index& output) {
  require_object(value);
  read_member_fresh(value, "amount", output.amount);
  read_member_fresh(value, "index", output.index);
}

// Neither the amount nor the index of the output is part of this form. A receiver has to know from
// elsewhere, for example from the position in a list, which output the entry describes.
void toJsonValue(json_writer& dest, const rpc::output_key_mask_unlocked& output) {
  dest.StartObject();
  write_member(dest, "key", output.key);
  write_member(dest, "mask", output.mask);
  write_member(dest, "unlocked", output.unlocked);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& value, rpc::output_key_mask_unlocked& output) {
  require_object(value);
  read_member_fresh(value, "key", output.key);
  read_member_fresh(value, "mask", output.mask);
  read_member_fresh(value, "unlocked", output.unlocked);
}

}  // namespace json
}  // namespace nodara
