// The handlers through which wallets fetch transactions by id (from the
// chain, else from the pool) and submit new ones (checked, verified by the
// core, admitted to the pool and relayed), and through which an operator
// removes transactions from the pool.
//
// While the node is not ready the call goes to the bootstrap daemon when one
// stands in, else it is answered "BUSY": a transaction the core has not
// verified is never relayed from here.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "log/escape_for_log.h"
#include "hex.h"
#include "log/log_rate_limit.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/json_format.h"
#include "nodara_basic/nodara_binary_format.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/core.h"
#include "nodara_core/tx_sanity_check.h"
#include "rpc/answer_fillers.h"
#include "rpc/core_rpc_server.h"
#include "rpc/core_rpc_server_forwarding.h"
#include "rpc/json_rpc_dispatch.h"
#include "rpc/rpc_handler_prologue.h"
#include "rpc/rpc_hex.h"
#include "rpc/rpc_node.h"

namespace nodara {
namespace {

constexpr std::uint64_t SEND_RAW_TX_PRICE = 100;
// Characters of a refused hexadecimal text shown in the log.
constexpr std::size_t LOGGED_HEX_CHARS = 256;
constexpr std::size_t RESTRICTED_MAX_TRANSACTIONS = 100;
constexpr double PRICE_PER_TRANSACTION = 0.5;

// A found transaction: its id, blobs and prunable hash; for one a block
// holds, its place too, with the chain's height in the snapshot it was read
// in.
struct found_tx {
  crypto::hash id;
  mined_tx_record record;
  std::uint64_t chain_height = 0;
};

using rpc_hex::hex_of;

// A pool transaction split as the chain stores its transactions.
bool split_pool_tx(const crypto::hash& id, const tx_details& details, found_tx& out) {
  transaction pruned = details.tx;
  pruned.pruned = true;
  out.id = id;
  mined_tx_record& r = out.record;
  if (!write_binary_to_blob(pruned, r.pruned)) return false;
  r.prunable_hash = details.tx.version == 1 ? crypto::null_hash : get_transaction_prunable_hash(details.tx);
  r.prunable = details.tx_blob.size() > r.pruned.size() ? details.tx_blob.substr(r.pruned.size()) : "";
  return true;
}

// The transactions of `ids` that blocks hold, in request order, each found
// by one look-up, all in one snapshot of the chain; the others are appended
// to `missed`. The prunable parts are read only when `with_prunable`. False
// when a read fails.
bool find_mined_transactions(const Blockchain& chain, const std::vector<crypto::hash>& ids, bool with_prunable,
                             std::vector<found_tx>& found, std::vector<crypto::hash>& missed) {
  try {
    const chain_snapshot snapshot(chain);
    const BlockchainDB& db = chain.get_db();
    const std::uint64_t height = db.height();
    found.reserve(found.size() + ids.size());
    for (const crypto::hash& id : ids) {
      found_tx& tx = found.emplace_back();
      if (!db.get_mined_tx_record(id, with_prunable, tx.record)) {
        found.pop_back();
        missed.push_back(id);
        continue;
      }
      tx.id = id;
      tx.chain_height = height;
    }
  } catch (const std::exception& e) {
    MCERROR_LIMITED(json_rpc_frame::STATE_LOG_CATEGORY, "Failed to read transactions from the chain: " << e.what());
    return false;
  }
  return true;
}

// The transaction's JSON text, whole when the prunable part is there.
bool tx_json(const blobdata& pruned, const blobdata& prunable, bool whole, std::string& json, std::string& status) {
  transaction tx;
  if (whole) {
    const blobdata whole_blob = pruned + prunable;
    if (!parse_and_validate_tx_from_blob(to_blobdata_ref(whole_blob), tx, false)) {
      status = "Failed to parse and validate tx from blob";
      return false;
    }
    json = obj_to_json_str(tx);
    return true;
  }
  if (!parse_and_validate_tx_base_from_blob(to_blobdata_ref(pruned), tx, false, false)) {
    status = "Failed to parse and validate pruned tx from blob";
    return false;
  }
  json = obj_to_json_str(pruned_transaction{tx});
  return true;
}

// Copies the core's reasons for a refusal into the answer, and joins their
// words for the log.
std::string copy_refusal(const tx_verification_context& tvc, COMMAND_RPC_SEND_RAW_TX::response_t& res) {
  const std::pair<bool, bool COMMAND_RPC_SEND_RAW_TX::response_t::*> flags[] = {
      {tvc.m_low_mixin, &COMMAND_RPC_SEND_RAW_TX::response_t::low_mixin},
      {tvc.m_double_spend, &COMMAND_RPC_SEND_RAW_TX::response_t::double_spend},
      {tvc.m_invalid_input, &COMMAND_RPC_SEND_RAW_TX::response_t::invalid_input},
      {tvc.m_invalid_output, &COMMAND_RPC_SEND_RAW_TX::response_t::invalid_output},
      {tvc.m_too_big, &COMMAND_RPC_SEND_RAW_TX::response_t::too_big},
      {tvc.m_overspend, &COMMAND_RPC_SEND_RAW_TX::response_t::overspend},
      {tvc.m_fee_too_low, &COMMAND_RPC_SEND_RAW_TX::response_t::fee_too_low},
      {tvc.m_too_few_outputs, &COMMAND_RPC_SEND_RAW_TX::response_t::too_few_outputs},
      {tvc.m_tx_extra_too_big, &COMMAND_RPC_SEND_RAW_TX::response_t::tx_extra_too_big},
      {tvc.m_nonzero_unlock_time, &COMMAND_RPC_SEND_RAW_TX::response_t::nonzero_unlock_time},
  };
  const char* const words[] = {"bad ring size", "double spend",    "invalid input", "invalid output",
                               "too big",       "overspend",       "fee too low",   "too few outputs",
                               "tx-extra too big", "tx unlock time is not zero"};
  std::string reasons;
  for (std::size_t i = 0; i < std::size(flags); ++i) {
    res.*(flags[i].second) = flags[i].first;
    if (!flags[i].first) continue;
    if (!reasons.empty()) reasons += ", ";
    reasons += words[i];
  }
  // No flag of the answer tells this one: the reason text does, so that the
  // submitter knows the node failed, not the transaction.
  if (is_own_failure(tvc.m_failure)) {
    res.reason = STORE_FAILED_REASON;
    if (!reasons.empty()) reasons += ", ";
    reasons += STORE_FAILED_REASON;
  }
  return reasons;
}

// The requested ids, in request order; false after writing the status of
// the first text that is no hash.
bool parse_requested_tx_ids(const std::vector<std::string>& texts, std::vector<crypto::hash>& ids,
                            std::string& status) {
  ids.reserve(texts.size());
  for (const std::string& text : texts) {
    std::string bytes;
    if (!lattis::hex::decode_to_string(bytes, text)) {
      status = "Failed to parse hex representation of transaction hash";
      return false;
    }
    if (bytes.size() != sizeof(crypto::hash)) {
      status = "Failed, size of data mismatch";
      return false;
    }
    crypto::hash& id = ids.emplace_back();
    std::copy(bytes.begin(), bytes.end(), id.data);
  }
  return true;
}

// Looks the ids the chain lacks up in the pool and merges what it holds into
// `found` in request order; `missed` keeps the ids found nowhere. False after
// writing the status of a failure.
bool merge_pool_transactions(core& node, const std::vector<crypto::hash>& ids, bool restricted,
                             std::vector<found_tx>& found, std::vector<crypto::hash>& missed,
                             std::map<crypto::hash, tx_details>& pool_details, std::string& status) {
  std::vector<std::pair<crypto::hash, tx_details>> pool_txs;
  node.get_pool().get_transactions_info(missed, pool_txs, !restricted);
  std::set<crypto::hash> missing(missed.begin(), missed.end());
  for (auto& [id, details] : pool_txs) pool_details.emplace(id, std::move(details));
  std::vector<found_tx> merged;
  merged.reserve(found.size() + pool_details.size());
  std::size_t next_chain = 0;
  for (const crypto::hash& id : ids) {
    if (missing.count(id) == 0) {
      if (next_chain == found.size()) {
        status = "Failed: internal error - txs is empty";
        return false;
      }
      if (found[next_chain].id != id) {
        status = "Failed: tx hash mismatch";
        return false;
      }
      merged.push_back(std::move(found[next_chain++]));
      continue;
    }
    const auto pooled = pool_details.find(id);
    if (pooled == pool_details.end()) continue;
    if (!split_pool_tx(id, pooled->second, merged.emplace_back())) {
      status = "Failed to serialize transaction base";
      return false;
    }
  }
  found = std::move(merged);
  missed.erase(std::remove_if(missed.begin(), missed.end(),
                              [&](const crypto::hash& id) { return pool_details.count(id) != 0; }),
               missed.end());
  MCDEBUG(json_rpc_frame::LOG_CATEGORY, "Found " << pool_details.size() << "/" << ids.size() << " transactions in the pool");
  return true;
}

// Looks the ids that neither the chain nor the pool held up in the chain
// again: a transaction mined between the two look-ups had left the pool
// before the pool was asked, and is in the chain now. Merges what it finds
// into `found` in request order; `missed` keeps the ids found nowhere. False
// after writing the status of a failure.
bool merge_late_chain_transactions(const Blockchain& chain, const std::vector<crypto::hash>& ids,
                                   bool with_prunable, std::vector<found_tx>& found,
                                   std::vector<crypto::hash>& missed, std::string& status) {
  std::vector<found_tx> late;
  std::vector<crypto::hash> still_missed;
  if (!find_mined_transactions(chain, missed, with_prunable, late, still_missed)) {
    status = "Failed";
    return false;
  }
  if (late.empty()) return true;
  // Both lists follow the request's order: one walk of the ids merges them.
  std::vector<found_tx> merged;
  merged.reserve(found.size() + late.size());
  std::size_t next_found = 0;
  std::size_t next_late = 0;
  for (const crypto::hash& id : ids) {
    if (next_found < found.size() && found[next_found].id == id)
      merged.push_back(std::move(found[next_found++]));
    else if (next_late < late.size() && late[next_late].id == id)
      merged.push_back(std::move(late[next_late++]));
  }
  if (next_found != found.size() || next_late != late.size()) {
    status = "Failed: tx hash mismatch";
    return false;
  }
  found = std::move(merged);
  missed = std::move(still_missed);
  return true;
}

// The entry's blobs as the request asks for them, and its JSON text when
// asked; false after writing the status of a blob that does not parse.
bool fill_tx_entry_blobs(const COMMAND_RPC_GET_TRANSACTIONS::request_t& req, const mined_tx_record& record,
                         COMMAND_RPC_GET_TRANSACTIONS::entry& e, std::string& status) {
  const blobdata& pruned = record.pruned;
  const blobdata& prunable = record.prunable;
  e.prunable_hash = hex_of(record.prunable_hash);
  if (req.split || req.prune || prunable.empty()) {
    e.pruned_as_hex = hex_of(pruned);
    if (!req.prune) e.prunable_as_hex = hex_of(prunable);
    if (req.decode_as_json && !tx_json(pruned, prunable, !req.prune && !prunable.empty(), e.as_json, status))
      return false;
  } else {
    e.as_hex = hex_of(pruned, prunable);
    if (req.decode_as_json && !tx_json(pruned, prunable, true, e.as_json, status)) return false;
  }
  return true;
}

// Where the transaction is: its pool state, or its block, confirmations and
// output indices.
void fill_tx_entry_place(found_tx& tx, const std::map<crypto::hash, tx_details>& pool_details,
                         COMMAND_RPC_GET_TRANSACTIONS::entry& e) {
  const auto pooled = pool_details.find(tx.id);
  e.in_pool = pooled != pool_details.end();
  if (e.in_pool) {
    e.block_height = e.block_timestamp = std::numeric_limits<std::uint64_t>::max();
    e.double_spend_seen = pooled->second.double_spend_seen;
    e.relayed = pooled->second.relayed;
    e.received_timestamp = pooled->second.receive_time;
  } else {
    e.block_height = tx.record.block_height;
    e.confirmations = tx.chain_height - e.block_height;
    e.block_timestamp = tx.record.block_timestamp;
    e.output_indices = std::move(tx.record.output_indices);
  }
}

// One entry per found transaction, in request order. The handler's answer
// when an entry ends the call; nothing when every entry was added.
std::optional<bool> add_transaction_entries(const COMMAND_RPC_GET_TRANSACTIONS::request_t& req,
                                            const std::vector<crypto::hash>& ids, std::vector<found_tx>& found,
                                            const std::map<crypto::hash, tx_details>& pool_details,
                                            COMMAND_RPC_GET_TRANSACTIONS::response_t& res,
                                            transactions_answer& answer) {
  std::size_t request_index = 0;
  res.txs.reserve(found.size());
  for (found_tx& tx : found) {
    const crypto::hash& id = tx.id;
    // Requested ids that were found nowhere sit between the found ones.
    while (request_index < ids.size() && ids[request_index] != id) ++request_index;
    if (request_index == ids.size()) {
      MCERROR(json_rpc_frame::LOG_CATEGORY, "mismatched tx hash");
      return false;
    }
    COMMAND_RPC_GET_TRANSACTIONS::entry& e = res.txs.emplace_back();
    e.tx_hash = req.txs_hashes[request_index++];
    if (!fill_tx_entry_blobs(req, tx.record, e, res.status)) return true;
    fill_tx_entry_place(tx, pool_details, e);
    answer.listed(res, req.decode_as_json);
  }
  return std::nullopt;
}

}  // namespace

bool core_rpc_server::on_get_transactions(const COMMAND_RPC_GET_TRANSACTIONS::request_t& req,
                                          COMMAND_RPC_GET_TRANSACTIONS::response_t& res,
                                          const connection_context* ctx) {
  transactions_filler filler(req);
  return on_get_transactions(req, res, filler, ctx);
}

bool core_rpc_server::on_get_transactions(const COMMAND_RPC_GET_TRANSACTIONS::request_t& req,
                                          COMMAND_RPC_GET_TRANSACTIONS::response_t& res,
                                          transactions_answer& answer, const connection_context* ctx) {
  RPC_TRACKER(get_transactions);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON, "/gettransactions", req, res, r)) return r;
  }
  const bool restricted = m_restricted && ctx != nullptr;
  if (restricted && req.txs_hashes.size() > RESTRICTED_MAX_TRANSACTIONS) {
    res.status = "Too many transactions requested in restricted mode";
    return true;
  }
  const std::uint64_t price = std::max<std::uint64_t>(
      1, static_cast<std::uint64_t>(static_cast<double>(req.txs_hashes.size()) * PRICE_PER_TRANSACTION));
  if (!pay_for_call(ctx, req.client, price, "get_transactions", res, rpc_tracker_entry)) return true;

  std::vector<crypto::hash> ids;
  if (!parse_requested_tx_ids(req.txs_hashes, ids, res.status)) return true;

  const Blockchain& chain = m_core.get_blockchain_storage();
  const bool with_prunable = !req.prune;
  std::vector<found_tx> found;
  std::vector<crypto::hash> missed;
  if (!find_mined_transactions(chain, ids, with_prunable, found, missed)) {
    res.status = "Failed";
    return true;
  }
  MCDEBUG(json_rpc_frame::LOG_CATEGORY, "Found " << found.size() << "/" << ids.size() << " transactions on the blockchain");
  if (m_between_tx_lookups_for_test) m_between_tx_lookups_for_test();

  // What the chain lacks, the pool may hold; a restricted caller sees only
  // what the pool has broadcast. A transaction mined in between has left
  // the pool by then: the chain, asked again, holds it.
  std::map<crypto::hash, tx_details> pool_details;
  if (!missed.empty() && !merge_pool_transactions(m_core, ids, restricted, found, missed, pool_details, res.status))
    return true;
  if (!missed.empty() && !merge_late_chain_transactions(chain, ids, with_prunable, found, missed, res.status))
    return true;

  const std::optional<bool> ended = add_transaction_entries(req, ids, found, pool_details, res, answer);
  if (ended) return *ended;
  res.missed_tx.reserve(missed.size());
  for (const crypto::hash& id : missed) res.missed_tx.push_back(hex_of(id));
  MCDEBUG(json_rpc_frame::LOG_CATEGORY, res.txs.size() << " transactions found, " << res.missed_tx.size() << " not found");
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_send_raw_tx(const COMMAND_RPC_SEND_RAW_TX::request_t& req,
                                     COMMAND_RPC_SEND_RAW_TX::response_t& res, const connection_context* ctx) {
  RPC_TRACKER(send_raw_tx);
  bool forwarded = false;
  {
    bool r = false;
    forwarded = use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON, "/sendrawtransaction", req, res, r);
  }
  // A node that is not ready cannot verify the transaction, so it never
  // relays it: the bootstrap daemon's verdict stands, or "BUSY". A ready
  // node (one that became ready during the forward) processes it itself,
  // into an answer of its own.
  if (!is_core_ready()) {
    if (!forwarded) res.status = "BUSY";
    return true;
  }
  if (forwarded) res = COMMAND_RPC_SEND_RAW_TX::response_t{};
  if (!pay_for_call(ctx, req.client, SEND_RAW_TX_PRICE, "send_raw_tx", res, rpc_tracker_entry)) return true;

  std::string blob;
  if (!lattis::hex::decode_to_string(blob, req.tx_as_hex)) {
    MCWARNING(json_rpc_frame::LOG_CATEGORY, "[on_send_raw_tx]: Failed to parse tx from hexbuff: "
                                << lattis::escape_for_log(req.tx_as_hex, LOGGED_HEX_CHARS));
    res.status = "Failed";
    return true;
  }
  if (req.do_sanity_checks &&
      !tx_sanity_check(blob, m_core.get_blockchain_storage().get_num_mature_outputs(0))) {
    res.status = "Failed";
    res.reason = "Sanity check failed";
    res.sanity_check_failed = true;
    return true;
  }
  res.sanity_check_failed = false;

  tx_verification_context tvc{};
  const relay_method method = req.do_not_relay ? relay_method::none : relay_method::local;
  if (!m_core.handle_incoming_tx(blob, tvc, method, false) || tvc.m_verification_failed) {
    res.status = "Failed";
    const std::string reasons = copy_refusal(tvc, res);
    MCWARNING(json_rpc_frame::LOG_CATEGORY, (tvc.m_verification_failed ? "[on_send_raw_tx]: tx verification failed"
                                                       : "[on_send_raw_tx]: Failed to process tx")
                                << (reasons.empty() ? "" : ": " + reasons));
    return true;
  }
  if (tvc.m_relay == relay_method::none) {
    MCWARNING(json_rpc_frame::LOG_CATEGORY, "[on_send_raw_tx]: tx accepted, but not relayed");
    res.reason = "Not relayed";
    res.not_relayed = true;
    res.status = "OK";
    return true;
  }
  if (!m_p2p.relay_local_transaction(std::move(blob))) {
    // Accepted, but no connection of its zone took it: it waits in the pool,
    // which offers it again by its relay rules.
    res.reason = "Not relayed yet: no outgoing connection took it; it waits in the pool to be relayed";
    res.not_relayed = true;
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_flush_txpool(const COMMAND_RPC_FLUSH_TRANSACTION_POOL::request_t& req,
                                      COMMAND_RPC_FLUSH_TRANSACTION_POOL::response_t& res, lattis::json_rpc::error&,
                                      const connection_context*) {
  RPC_TRACKER(flush_txpool);
  std::vector<crypto::hash> ids;
  bool some_failed = false;
  if (req.txids.empty()) {
    std::vector<transaction> pool_txs;
    if (!m_core.get_pool_transactions(pool_txs, true)) {
      res.status = "Failed to get txpool contents";
      return true;
    }
    ids.reserve(pool_txs.size());
    for (const transaction& tx : pool_txs) ids.push_back(get_transaction_hash(tx));
  } else {
    ids.reserve(req.txids.size());
    for (const std::string& text : req.txids) {
      crypto::hash id;
      if (lattis::string_tools::hex_to_pod(text, id))
        ids.push_back(id);
      else
        some_failed = true;
    }
  }
  // What parsed is removed even when some texts did not.
  if (!m_core.get_blockchain_storage().flush_txes_from_pool(ids))
    res.status = "Failed to remove one or more tx(es)";
  else if (some_failed)
    res.status = ids.empty() ? "Failed to parse txid" : "Failed to parse some of the txids";
  else
    res.status = "OK";
  return true;
}

}  // namespace nodara
