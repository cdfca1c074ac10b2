/*
 * Turns a pool entry's stored record into the answers of two RPC interfaces, in two steps. The
 * first copies the record into a tx_details and withholds the private times; the converters then
 * copy whatever they find there and check nothing. A caller therefore runs fill_tx_details first
 * and supplies the parsed transaction itself, which that step leaves alone.
 */
#include "nodara_core/tx_pool_entry_view.h"

#include <utility>

#include "hex.h"
#include "nodara_basic/json_format.h"

namespace nodara {

void fill_tx_details(const txpool_tx_meta_t& meta, std::size_t blob_size, bool include_sensitive, tx_details& td) {
  td.blob_size = blob_size;
  td.weight = meta.weight;
  td.fee = meta.fee;
  td.max_used_block_id = meta.max_used_block_id;
  td.max_used_block_height = meta.max_used_block_height;
  td.kept_by_block = meta.kept_by_block;
  td.last_failed_height = meta.last_failed_height;
  td.last_failed_id = meta.last_failed_id;
  // Zero takes the place of a withheld time; the converters pass it on like a real one.
  td.receive_time = include_sensitive ? meta.receive_time : 0;
  // The && binds tighter than the ?:, so both conditions must hold: a stem entry reports 0 even to
  // a caller with include_sensitive set, while its receive time above is still given.
  td.last_relayed_time = include_sensitive && !meta.is_stem ? meta.last_relayed_time : 0;
  td.relayed = meta.relayed;
  td.do_not_relay = meta.do_not_relay;
  td.double_spend_seen = meta.double_spend_seen;
}

tx_info to_tx_info(const crypto::hash& id, const tx_details& td, const blobdata_ref& blob) {
  tx_info info;
  info.id_hash = lattis::string_tools::pod_to_hex(id);
  info.tx_json = obj_to_json_str(td.tx);
  info.blob_size = td.blob_size;
  info.weight = td.weight;
  info.fee = td.fee;
  info.max_used_block_id_hash = lattis::string_tools::pod_to_hex(td.max_used_block_id);
  info.max_used_block_height = td.max_used_block_height;
  info.kept_by_block = td.kept_by_block;
  info.last_failed_height = td.last_failed_height;
  info.last_failed_id_hash = lattis::string_tools::pod_to_hex(td.last_failed_id);
  info.receive_time = td.receive_time;
  info.relayed = td.relayed;
  info.last_relayed_time = td.last_relayed_time;
  info.do_not_relay = td.do_not_relay;
  info.double_spend_seen = td.double_spend_seen;
  // Copied by length, so zero bytes inside the binary blob do not cut it short.
  info.tx_blob.assign(reinterpret_cast<const char*>(blob.data()), blob.size());
  return info;
}

// Moves the transaction out instead of copying it, which is why `td` comes as an rvalue: the
// caller must not rely on td.tx afterwards.
rpc::tx_in_pool to_tx_in_pool(const crypto::hash& id, tx_details&& td) {
  rpc::tx_in_pool record;
  record.tx = std::move(td.tx);
  record.tx_hash = id;
  record.blob_size = td.blob_size;
  record.weight = td.weight;
  record.fee = td.fee;
  record.max_used_block_hash = td.max_used_block_id;
  record.max_used_block_height = td.max_used_block_height;
  record.kept_by_block = td.kept_by_block;
  record.last_failed_block_hash = td.last_failed_id;
  record.last_failed_block_height = td.last_failed_height;
  record.receive_time = td.receive_time;
  record.last_relayed_time = td.last_relayed_time;
  record.relayed = td.relayed;
  record.do_not_relay = td.do_not_relay;
  record.double_spend_seen = td.double_spend_seen;
  return record;
}

}  // namespace nodara
