// Software updates, the bootstrap daemon and the accounts of clients that
// pay for RPC calls.
#include <algorithm>
#include <cstdint>
#include <string>

#include "clock_seam.h"
#include "daemon/command_output_format.h"
#include "daemon/rpc_command_executor_calls.h"

namespace daemonize {

bool t_command_runner::update(const std::string& command) {
  nodara::COMMAND_RPC_UPDATE::request req;
  nodara::COMMAND_RPC_UPDATE::response res;
  req.command = command;
  if (!call_path<nodara::COMMAND_RPC_UPDATE>(req, res, "/update", &nodara::core_rpc_server::on_update,
                                             "Problem fetching info"))
    return true;
  if (!res.update) {
    tools::msg_writer() << "No update available";
    return true;
  }
  tools::msg_writer() << "Update available: v" << res.version << ": " << res.user_uri << ", hash " << res.hash;
  if (command == "check") return true;
  if (!res.path.empty())
    tools::msg_writer() << "Update downloaded to: " << res.path;
  else
    tools::msg_writer() << "Update download failed: " << res.status;
  if (command != "download") tools::msg_writer() << "'update' not implemented yet";
  return true;
}

bool t_command_runner::set_bootstrap_daemon(const std::string& address, const std::string& username,
                                            const std::string& password, const std::string& proxy) {
  nodara::COMMAND_RPC_SET_BOOTSTRAP_DAEMON::request req;
  nodara::COMMAND_RPC_SET_BOOTSTRAP_DAEMON::response res;
  req.address = address;
  req.username = username;
  req.password = password;
  req.proxy = proxy;
  const bool set = call_path<nodara::COMMAND_RPC_SET_BOOTSTRAP_DAEMON>(
      req, res, "/set_bootstrap_daemon", &nodara::core_rpc_server::on_set_bootstrap_daemon, "Unsuccessful");
  std::fill(req.password.begin(), req.password.end(), '\0');
  if (set)
    tools::success_msg_writer() << "Successfully set bootstrap daemon address to "
                                << (address.empty() ? std::string("none") : address);
  return true;
}

bool t_command_runner::rpc_payments() {
  nodara::COMMAND_RPC_ACCESS_DATA::request req;
  nodara::COMMAND_RPC_ACCESS_DATA::response res;
  if (!call_method<nodara::COMMAND_RPC_ACCESS_DATA>(req, res, "rpc_access_data",
                                                    &nodara::core_rpc_server::on_rpc_access_data, "Unsuccessful"))
    return true;
  const std::uint64_t now = static_cast<std::uint64_t>(lattis::wall_time_t());
  tools::msg_writer() << format_payments_header();
  std::uint64_t balance = 0;
  for (const auto& entry : res.entries) {
    tools::msg_writer() << format_payments_row(entry.client, entry.balance, entry.credits_total, entry.nonces_good,
                                               entry.nonces_stale, entry.nonces_bad, entry.nonces_dupe,
                                               entry.last_update_time, now);
    balance += entry.balance;
  }
  tools::msg_writer() << res.entries.size() << " clients with a total of " << balance << " credits";
  tools::msg_writer() << "Aggregated client hash rate: " << format_hash_rate(res.hashrate);
  return true;
}

}  // namespace daemonize
