// The operator's handlers: store the chain, the miner's hash-rate display,
// the log level and categories, and stopping the node.
#include "log/misc_log_ex.h"
#include "nodara_core/core.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_handler_prologue.h"
#include "rpc/rpc_node.h"

namespace nodara {
namespace {

// Log presets run from 0 to this number.
constexpr unsigned MAX_LOG_LEVEL = 4;

}  // namespace

bool core_rpc_server::on_save_bc(const COMMAND_RPC_SAVE_BC::request_t&, COMMAND_RPC_SAVE_BC::response_t& res,
                                 const connection_context*) {
  RPC_TRACKER(save_bc);
  res.status = m_core.get_blockchain_storage().store_blockchain() ? "OK" : "Error while storing blockchain";
  return true;
}

bool core_rpc_server::on_set_log_hash_rate(const COMMAND_RPC_SET_LOG_HASH_RATE::request_t& req,
                                           COMMAND_RPC_SET_LOG_HASH_RATE::response_t& res,
                                           const connection_context*) {
  RPC_TRACKER(set_log_hash_rate);
  if (!m_core.get_miner().is_mining()) {
    res.status = "NOT MINING";
    return true;
  }
  m_core.get_miner().set_hash_rate_printing(req.visible);
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_set_log_level(const COMMAND_RPC_SET_LOG_LEVEL::request_t& req,
                                       COMMAND_RPC_SET_LOG_LEVEL::response_t& res, const connection_context*) {
  RPC_TRACKER(set_log_level);
  // A negative level reads as 128 or more and is refused with the others.
  const unsigned level = static_cast<std::uint8_t>(req.level);
  if (level > MAX_LOG_LEVEL) {
    res.status = "Error: log level not valid";
    return true;
  }
  mlog_set_log_level(static_cast<int>(level));
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_set_log_categories(const COMMAND_RPC_SET_LOG_CATEGORIES::request_t& req,
                                            COMMAND_RPC_SET_LOG_CATEGORIES::response_t& res,
                                            const connection_context*) {
  RPC_TRACKER(set_log_categories);
  mlog_set_log(req.categories.c_str());
  res.categories = mlog_get_categories();
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_stop_daemon(const COMMAND_RPC_STOP_DAEMON::request_t&,
                                     COMMAND_RPC_STOP_DAEMON::response_t& res, const connection_context*) {
  RPC_TRACKER(stop_daemon);
  m_p2p.send_stop_signal();
  res.status = "OK";
  return true;
}

}  // namespace nodara
