// The peers the node admits: the maximum numbers of outgoing and incoming
// connections, and the bans of hosts.
#include <cstdint>
#include <limits>
#include <string>

#include "daemon/rpc_command_executor_calls.h"

namespace daemonize {

namespace {

// The largest count stands for no limit.
std::string peer_maximum_text(std::uint32_t maximum) {
  // Only the exact 32-bit maximum, 4294967295, becomes the word; 4294967294 and 0 both print as
  // plain digits.
  if (maximum == std::numeric_limits<std::uint32_t>::max()) return "unlimited";
  return std::to_string(maximum);
}

}  // namespace

// Sends `set` and `limit` together and prints the maximum found in the reply, not the argument, so
// the line shows what the node answered. A failed call skips that line, yet the result is true all
// the same: a caller cannot learn of the failure from it.
bool t_command_runner::out_peers(bool set, std::uint32_t limit) {
  nodara::COMMAND_RPC_OUT_PEERS::request req;
  nodara::COMMAND_RPC_OUT_PEERS::response res;
  req.set = set;
  req.out_peers = limit;
  if (call_path<nodara::COMMAND_RPC_OUT_PEERS>(req, res, "/out_peers", &nodara::core_rpc_server::on_out_peers,
                                               "Unsuccessful"))
    tools::msg_writer() << "Max number of out peers set to " << peer_maximum_text(res.out_peers) << std::endl;
  return true;
}

// Follows out_peers step by step for the incoming side, with its own command type and field. The
// number again comes from the reply and the result is again true after a failure.
bool t_command_runner::in_peers(bool set, std::uint32_t limit) {
  nodara::COMMAND_RPC_IN_PEERS::request req;
  nodara::COMMAND_RPC_IN_PEERS::response res;
  req.set = set;
  req.in_peers = limit;
  if (call_path<nodara::COMMAND_RPC_IN_PEERS>(req, res, "/in_peers", &nodara::core_rpc_server::on_in_peers,
                                              "Unsuccessful"))
    tools::msg_writer() << "Max number of in peers set to " << peer_maximum_text(res.in_peers) << std::endl;
  return true;
}

bool t_command_runner::print_bans() {
  nodara::COMMAND_RPC_GETBANS::request req;
  nodara::COMMAND_RPC_GETBANS::response res;
  if (!call_method<nodara::COMMAND_RPC_GETBANS>(req, res, "get_bans", &nodara::core_rpc_server::on_get_bans,
                                                "Unsuccessful"))
    return true;
  // An empty list gets a line of its own, so that no bans and a failed call do not look alike on
  // the console.
  if (res.bans.empty()) {
    tools::msg_writer() << "No IPs are banned";
    return true;
  }
  for (const auto& ban : res.bans) tools::msg_writer() << ban.host << " banned for " << ban.seconds << " seconds";
  return true;
}

// Sends a list of one entry. The host goes out as the text given, with no check here, and the
// numeric `ip` field stays 0. The reply is not read and success prints nothing; the result is true
// either way.
bool t_command_runner::ban(const std::string& ip, std::uint32_t seconds) {
  nodara::COMMAND_RPC_SETBANS::request req;
  nodara::COMMAND_RPC_SETBANS::response res;
  nodara::COMMAND_RPC_SETBANS::ban entry;
  entry.host = ip;
  entry.ip = 0;
  entry.ban = true;
  entry.seconds = seconds;
  req.bans.push_back(entry);
  call_method<nodara::COMMAND_RPC_SETBANS>(req, res, "set_bans", &nodara::core_rpc_server::on_set_bans,
                                           "Unsuccessful");
  return true;
}

// Uses the same "set_bans" call as ban: the `ban` flag of the entry, false here, is what tells the
// two requests apart, and the duration is 0 because there is nothing to time.
bool t_command_runner::unban(const std::string& ip) {
  nodara::COMMAND_RPC_SETBANS::request req;
  nodara::COMMAND_RPC_SETBANS::response res;
  nodara::COMMAND_RPC_SETBANS::ban entry;
  entry.host = ip;
  entry.ip = 0;
  entry.ban = false;
  entry.seconds = 0;
  req.bans.push_back(entry);
  call_method<nodara::COMMAND_RPC_SETBANS>(req, res, "set_bans", &nodara::core_rpc_server::on_set_bans,
                                           "Unsuccessful");
  return true;
}

bool t_command_runner::banned(const std::string& address) {
  nodara::COMMAND_RPC_BANNED::request req;
  nodara::COMMAND_RPC_BANNED::response res;
  req.address = address;
  // Leaving here keeps an unfilled reply from being read: without the return, a failed call could
  // print "is not banned" for a host the node said nothing about.
  if (!call_method<nodara::COMMAND_RPC_BANNED>(req, res, "banned", &nodara::core_rpc_server::on_banned,
                                               "Unsuccessful"))
    return true;
  // The address as typed, also where the node writes it differently.
  if (res.banned)
    tools::msg_writer() << address << " is banned for " << res.seconds << " seconds";
  else
    tools::msg_writer() << address << " is not banned";
  return true;
}

}  // namespace daemonize
