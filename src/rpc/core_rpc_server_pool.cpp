// The handlers that list the pool's transactions, their hashes and the pool's
// statistics. A restricted caller sees only transactions the pool has
// broadcast, and pays for what it sees: one credit for the call, then half a
// credit per listed transaction, or a hundredth of a credit per listed hash.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hex.h"
#include "nodara_core/core.h"
#include "rpc/core_rpc_server.h"
#include "rpc/core_rpc_server_forwarding.h"
#include "rpc/rpc_handler_prologue.h"

namespace nodara {
namespace {

constexpr double PRICE_PER_POOL_HASH = 0.01;
constexpr double PRICE_PER_POOL_TX = 0.5;

}  // namespace

template <typename Response>
bool core_rpc_server::charge_pool_listing(const std::string& client, const connection_context* ctx,
                                          const char* call, double price_per_tx, Response& res,
                                          rpc_tracker& tracker, std::size_t& visible) {
  // Listings are charged to loopback callers too: only the statistics are
  // free for them.
  if (!charge_for_call(ctx, client, 1, call, false, res, tracker)) return false;
  visible = m_core.get_pool_transactions_count(!(m_restricted && ctx != nullptr));
  if (visible == 0) return true;
  const auto price = static_cast<std::uint64_t>(static_cast<double>(visible) * price_per_tx);
  return price == 0 || charge_for_call(ctx, client, price, call, true, res, tracker);
}

template <typename Response>
bool core_rpc_server::pool_hashes(const std::string& client, const connection_context* ctx, const char* call,
                                  Response& res, rpc_tracker& tracker, std::vector<crypto::hash>& hashes) {
  std::size_t visible = 0;
  if (!charge_pool_listing(client, ctx, call, PRICE_PER_POOL_HASH, res, tracker, visible)) return false;
  if (visible != 0) m_core.get_pool_transaction_hashes(hashes, !(m_restricted && ctx != nullptr));
  return true;
}

bool core_rpc_server::on_get_transaction_pool(const COMMAND_RPC_GET_TRANSACTION_POOL::request_t& req,
                                              COMMAND_RPC_GET_TRANSACTION_POOL::response_t& res,
                                              const connection_context* ctx) {
  RPC_TRACKER(get_transaction_pool);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON, "/get_transaction_pool", req, res, r)) return r;
  }
  std::size_t visible = 0;
  if (!charge_pool_listing(req.client, ctx, "get_transaction_pool", PRICE_PER_POOL_TX, res, rpc_tracker_entry,
                           visible))
    return true;
  if (visible != 0) {
    std::vector<tx_info> txs;
    std::vector<spent_key_image_info> images;
    m_core.get_pool_transactions_and_spent_keys_info(txs, images, !(m_restricted && ctx != nullptr));
    res.transactions.reserve(txs.size());
    for (tx_info& tx : txs) {
      // The pool hands over the raw bytes; the answer carries them as text.
      tx.tx_blob = lattis::hex::encode_string(tx.tx_blob.data(), tx.tx_blob.size());
      res.transactions.emplace_back(std::move(tx));
    }
    res.spent_key_images.reserve(images.size());
    for (spent_key_image_info& image : images) res.spent_key_images.emplace_back(std::move(image));
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_transaction_pool_stats(const COMMAND_RPC_GET_TRANSACTION_POOL_STATS::request_t& req,
                                                    COMMAND_RPC_GET_TRANSACTION_POOL_STATS::response_t& res,
                                                    const connection_context* ctx) {
  RPC_TRACKER(get_transaction_pool_stats);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON, "/get_transaction_pool_stats", req, res, r))
      return r;
  }
  if (!pay_for_call(ctx, req.client, 1, "get_transaction_pool_stats", res, rpc_tracker_entry)) return true;
  txpool_stats stats;
  m_core.get_pool_transaction_stats(stats, !(m_restricted && ctx != nullptr));
  res.pool_stats.assign(stats);
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_transaction_pool_hashes_bin(
    const COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::request_t& req,
    COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::response_t& res, const connection_context* ctx) {
  RPC_TRACKER(get_transaction_pool_hashes);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON, "/get_transaction_pool_hashes.bin", req, res, r))
      return r;
  }
  if (!pool_hashes(req.client, ctx, "get_transaction_pool_hashes", res, rpc_tracker_entry, res.tx_hashes))
    return true;
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_transaction_pool_hashes(const COMMAND_RPC_GET_TRANSACTION_POOL_HASHES::request_t& req,
                                                     COMMAND_RPC_GET_TRANSACTION_POOL_HASHES::response_t& res,
                                                     const connection_context* ctx) {
  RPC_TRACKER(get_transaction_pool_hashes);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON, "/get_transaction_pool_hashes", req, res, r))
      return r;
  }
  std::vector<crypto::hash> hashes;
  if (!pool_hashes(req.client, ctx, "get_transaction_pool_hashes", res, rpc_tracker_entry, hashes)) return true;
  res.tx_hashes.reserve(hashes.size());
  for (const crypto::hash& h : hashes) res.tx_hashes.push_back(lattis::string_tools::pod_to_hex(h));
  res.status = "OK";
  return true;
}

}  // namespace nodara
