// The handlers that list the hashes of the pool's transactions. A restricted
// caller sees only transactions the pool has broadcast, and pays for what it
// sees: one credit for the call, and a hundredth of a credit per listed hash.
#include <cstdint>
#include <string>
#include <vector>

#include "hex.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_handler_prologue.h"

namespace nodara {
namespace {

constexpr double PRICE_PER_POOL_HASH = 0.01;

}  // namespace

template <typename Response>
bool core_rpc_server::pool_hashes(const std::string& client, const connection_context* ctx, const char* call,
                                  Response& res, rpc_tracker& tracker, std::vector<crypto::hash>& hashes) {
  if (!pay_for_call(ctx, client, 1, call, res, tracker)) return false;
  const bool include_sensitive = !(m_restricted && ctx != nullptr);
  const std::size_t n = m_core.get_pool_transactions_count(include_sensitive);
  if (n == 0) return true;
  const auto price = static_cast<std::uint64_t>(static_cast<double>(n) * PRICE_PER_POOL_HASH);
  if (price > 0 && !pay_for_call(ctx, client, price, call, res, tracker)) return false;
  m_core.get_pool_transaction_hashes(hashes, include_sensitive);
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
