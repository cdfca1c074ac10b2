// The software version of the node behind the console.
#include "daemon/rpc_command_executor_calls.h"
#include "rpc/version_string.h"

namespace daemonize {

bool t_command_runner::version() {
  nodara::COMMAND_RPC_GET_INFO::request req;
  nodara::COMMAND_RPC_GET_INFO::response res;
  if (!call_path<nodara::COMMAND_RPC_GET_INFO>(req, res, "/getinfo", &nodara::core_rpc_server::on_get_info,
                                               "Problem fetching info"))
    return true;
  // A node that answers without a usable version text is no success either.
  if (res.version.empty() || !nodara::rpc::is_valid_version_string(res.version)) {
    tools::fail_msg_writer() << "The daemon software version is not available.";
    return true;
  }
  tools::success_msg_writer() << res.version;
  return true;
}

}  // namespace daemonize
