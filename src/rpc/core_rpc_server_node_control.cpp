// The operator's chain maintenance: removing blocks from the top of the
// chain, pruning it (or checking its pruning), and forgetting the blocks the
// chain marked invalid.
#include <exception>

#include "misc_log_ex.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_handler_prologue.h"

namespace nodara {
namespace {

constexpr std::int64_t ERROR_INTERNAL = -5;

}  // namespace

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
