// The operator's chain maintenance: removing blocks from the top of the
// chain, pruning it (or checking its pruning), and forgetting the blocks the
// chain marked invalid; and the process-wide bandwidth limits.
#include <exception>

#include "log/misc_log_ex.h"
#include "net/network_throttle.h"
#include "nodara_core/core.h"
#include "p2p/net_node_options.h"
#include "rpc/core_rpc_server.h"
#include "rpc/core_rpc_server_forwarding.h"
#include "rpc/rpc_error_codes.h"
#include "rpc/rpc_handler_prologue.h"

namespace nodara {
namespace {

using namespace rpc_errors;

// A rate asked of set_limit: above 0 the new limit, -1 the default, 0 no
// change; false for any other negative value.
bool apply_rate(std::int64_t asked, std::int64_t fallback, void (*set)(std::uint64_t)) {
  if (asked > 0) {
    set(static_cast<std::uint64_t>(asked));
    return true;
  }
  if (asked == -1) {
    set(static_cast<std::uint64_t>(fallback));
    return true;
  }
  return asked == 0;
}

}  // namespace

bool core_rpc_server::on_get_limit(const COMMAND_RPC_GET_LIMIT::request_t& req, COMMAND_RPC_GET_LIMIT::response_t& res,
                                   const connection_context*) {
  RPC_TRACKER(get_limit);
  {
    bool r = false;
    if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON, "/get_limit", req, res, r)) return r;
  }
  res.limit_down = lattis::net_utils::get_rate_down_limit();
  res.limit_up = lattis::net_utils::get_rate_up_limit();
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_set_limit(const COMMAND_RPC_SET_LIMIT::request_t& req, COMMAND_RPC_SET_LIMIT::response_t& res,
                                   const connection_context*) {
  RPC_TRACKER(set_limit);
  using lattis::net_utils::set_rate_down_limit;
  using lattis::net_utils::set_rate_up_limit;
  if (!apply_rate(req.limit_down, nodetool::P2P_DEFAULT_LIMIT_RATE_DOWN, &set_rate_down_limit) ||
      !apply_rate(req.limit_up, nodetool::P2P_DEFAULT_LIMIT_RATE_UP, &set_rate_up_limit)) {
    res.status = "Invalid parameter";
    return true;
  }
  res.limit_down = static_cast<std::int64_t>(lattis::net_utils::get_rate_down_limit());
  res.limit_up = static_cast<std::int64_t>(lattis::net_utils::get_rate_up_limit());
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_pop_blocks(const COMMAND_RPC_POP_BLOCKS::request_t& req,
                                   COMMAND_RPC_POP_BLOCKS::response_t& res, const connection_context*) {
  RPC_TRACKER(pop_blocks);
  // A failed pop leaves the chain as it was; the operator must hear of it
  // rather than read "OK" beside an unchanged height.
  const bool popped = m_core.get_blockchain_storage().pop_blocks(req.nblocks);
  res.height = m_core.get_current_blockchain_height();
  res.status = popped ? "OK" : "Failed";
  return true;
}

bool core_rpc_server::on_prune_blockchain(const COMMAND_RPC_PRUNE_BLOCKCHAIN::request_t& req,
                                          COMMAND_RPC_PRUNE_BLOCKCHAIN::response_t& res,
                                          lattis::json_rpc::error& error, const connection_context*) {
  RPC_TRACKER(prune_blockchain);
  try {
    const bool done = req.check ? m_core.check_pruning_state() : m_core.prune_blockchain();
    if (!done) {
      error.code = ERROR_INTERNAL;
      error.message = req.check ? "Failed to check blockchain pruning" : "Failed to prune blockchain";
      return false;
    }
    res.pruning_seed = m_core.get_blockchain_pruning_seed();
    res.pruned = res.pruning_seed != 0;
  } catch (const std::exception&) {
    error.code = ERROR_INTERNAL;
    error.message = "Failed to prune blockchain";
    return false;
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_flush_cache(const COMMAND_RPC_FLUSH_CACHE::request_t& req,
                                     COMMAND_RPC_FLUSH_CACHE::response_t& res, lattis::json_rpc::error&,
                                     const connection_context*) {
  RPC_TRACKER(flush_cache);
  if (req.bad_blocks) m_core.flush_invalid_blocks();
  res.status = "OK";
  return true;
}

}  // namespace nodara
