// The two call shapes of the command runner, shared by every operation.
// Include this in the files that define the operations.
#pragma once

#include <string>

#include "common/scoped_message_writer.h"
#include "daemon/daemon_rpc_client.h"
#include "daemon/rpc_command_executor.h"
#include "net/jsonrpc_structs.h"
#include "rpc/core_rpc_server.h"

namespace daemonize {

// `handler` is the server's path handler, called with a null connection
// context: calls from inside the process are never charged or restricted.
template <typename C, typename Handler>
bool t_command_runner::call_path(const typename C::request& req, typename C::response& res, const std::string& path,
                                 Handler handler, const std::string& fail_msg) {
  if (m_is_rpc) return m_rpc_client->rpc_request<C>(req, res, path, fail_msg);
  if (!(m_rpc_server->*handler)(req, res, nullptr) || res.status != "OK") {
    tools::fail_msg_writer() << fail_message_with_status(fail_msg, res.status);
    return false;
  }
  return true;
}

// `handler` is the server's JSON-RPC handler; its error object is not read:
// the status tells the operator what failed.
template <typename C, typename Handler>
bool t_command_runner::call_method(const typename C::request& req, typename C::response& res,
                                   const std::string& method_name, Handler handler, const std::string& fail_msg) {
  if (m_is_rpc) return m_rpc_client->json_rpc_request<C>(req, res, method_name, fail_msg);
  lattis::json_rpc::error error{};
  if (!(m_rpc_server->*handler)(req, res, error, nullptr) || res.status != "OK") {
    tools::fail_msg_writer() << fail_message_with_status(fail_msg, res.status);
    return false;
  }
  return true;
}

template <typename Response>
bool t_command_runner::fetch_info(Response& info, const std::string& fail_msg) {
  const nodara::COMMAND_RPC_GET_INFO::request req;
  return call_path<nodara::COMMAND_RPC_GET_INFO>(req, info, "/getinfo", &nodara::core_rpc_server::on_get_info,
                                                 fail_msg);
}

template <typename Response>
bool t_command_runner::fetch_pool(Response& pool) {
  const nodara::COMMAND_RPC_GET_TRANSACTION_POOL::request req;
  return call_path<nodara::COMMAND_RPC_GET_TRANSACTION_POOL>(req, pool, "/get_transaction_pool",
                                                             &nodara::core_rpc_server::on_get_transaction_pool,
                                                             "Problem fetching transaction pool");
}

}  // namespace daemonize
