// Pushing pool transactions out to the network again, the report of the
// chain's synchronisation with its peers, and the pool's backlog (weight,
// fee and age of each transaction).
#include <cstdint>
#include <string>

#include "log/escape_for_log.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_core/core.h"
#include "rpc/core_rpc_server.h"
#include "rpc/core_rpc_server_forwarding.h"
#include "rpc/rpc_error_codes.h"
#include "rpc/rpc_handler_prologue.h"
#include "rpc/rpc_node.h"

namespace nodara {
namespace {

using namespace rpc_errors;

constexpr std::uint64_t RELAY_TX_PRICE_PER_ID = 100;
constexpr std::uint64_t SYNC_INFO_PRICE = 2;
constexpr std::uint64_t TXPOOL_BACKLOG_PRICE = 1;

void append_fault(std::string& status, const char* what, const std::string& txid) {
  if (!status.empty()) status += ", ";
  status += what;
  status += txid;
}

// A figure rounded to the nearest whole number, as the 32-bit fields carry it.
std::uint32_t rounded(float value) { return static_cast<std::uint32_t>(value + 0.5f); }

}  // namespace

bool core_rpc_server::on_relay_tx(const COMMAND_RPC_RELAY_TX::request_t& req, COMMAND_RPC_RELAY_TX::response_t& res,
                                  lattis::json_rpc::error& error, const connection_context* ctx) {
  RPC_TRACKER(relay_tx);
  std::uint64_t price = RELAY_TX_PRICE_PER_ID * req.txids.size();
  if (price == 0) price = 1;
  if (!pay_for_call(ctx, req.client, price, "relay_tx", res, rpc_tracker_entry)) return true;
  // A restricted caller may not learn of, nor push out, transactions still
  // kept from the network (stem phase, local and not yet relayed).
  const bool restricted = ctx != nullptr && m_restricted;

  res.status.clear();
  bool failed = false;
  for (const std::string& text : req.txids) {
    crypto::hash txid{};
    if (text.size() != 2 * sizeof(txid.data) || !parse_hash256(text, txid)) {
      append_fault(res.status, "invalid transaction id: ", text);
      failed = true;
      continue;
    }
    blobdata blob;
    relay_method method = relay_method::fluff;
    if (!m_core.get_pool_tx_blob(txid, blob, relay_category::broadcasted)) {
      method = relay_method::local;
      if (restricted || !m_core.get_pool_tx_blob(txid, blob, relay_category::all)) {
        append_fault(res.status, "transaction not found in pool: ", text);
        failed = true;
        continue;
      }
    }
    m_p2p.relay_pool_transaction(std::move(blob), method);
  }
  if (failed) {
    error.code = ERROR_INTERNAL;
    error.message = res.status;
    return false;
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_sync_info(const COMMAND_RPC_SYNC_INFO::request_t& req, COMMAND_RPC_SYNC_INFO::response_t& res,
                                   lattis::json_rpc::error&, const connection_context* ctx) {
  RPC_TRACKER(sync_info);
  // Loopback callers pay here too: this report is not one of the calls a
  // local wallet makes for free.
  if (ctx != nullptr) {
    if (!charge_payment(req.client, SYNC_INFO_PRICE, "sync_info", false, res.status, res.credits, res.top_hash))
      return true;
    rpc_tracker_entry.pay(SYNC_INFO_PRICE);
  }
  res.height = m_core.get_chain_top().height + 1;
  const bool synchronized = m_p2p.is_synchronized() && !m_p2p.no_sync();
  res.target_height = synchronized ? 0 : m_core.get_target_blockchain_height();
  for (connection_info& info : m_p2p.get_connections()) {
    COMMAND_RPC_SYNC_INFO::peer peer;
    peer.info = std::move(info);
    res.peers.push_back(std::move(peer));
  }
  rpc_sync_picture picture = m_p2p.get_sync_picture(res.height);
  res.next_needed_pruning_seed = picture.next_needed_pruning_seed;
  for (rpc_sync_span& s : picture.spans) {
    COMMAND_RPC_SYNC_INFO::span span;
    span.start_block_height = s.start_block_height;
    span.nblocks = s.nblocks;
    span.connection_id = std::move(s.connection_id);
    span.rate = rounded(s.rate);
    span.speed = rounded(100.0f * s.speed);
    span.size = s.size;
    span.remote_address = std::move(s.remote_address);
    res.spans.push_back(std::move(span));
  }
  res.overview = std::move(picture.overview);
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_txpool_backlog(const COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::request_t& req,
                                            COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response_t& res,
                                            lattis::json_rpc::error&, const connection_context* ctx) {
  RPC_TRACKER(get_txpool_backlog);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON_RPC, "get_txpool_backlog", req, res, r)) return r;
  }
  if (!pay_for_call(ctx, req.client, TXPOOL_BACKLOG_PRICE, "get_txpool_backlog", res, rpc_tracker_entry)) return true;
  m_core.get_txpool_backlog(res.backlog, false);
  // How long a transaction has waited tells a network observer when this
  // node first saw it: restricted callers get no ages.
  if (ctx != nullptr && m_restricted)
    for (tx_backlog_entry& entry : res.backlog) entry.time_in_pool = 0;
  res.status = "OK";
  return true;
}

}  // namespace nodara
