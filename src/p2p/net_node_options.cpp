#include "p2p/net_node_options.h"

#include "log/misc_log_ex.h"
#include "net/network_address.h"
#include "nodara_core/core_options.h"
#include "p2p/anonymity_options.h"
#include "p2p/net_node.h"

namespace nodetool {

namespace {
// The default peer port follows the network unless the option is given.
std::string choose_bind_port(std::array<bool, 2> networks, bool defaulted, std::string value) {
  if (defaulted && networks[0]) return "28080";
  if (defaulted && networks[1]) return "38080";
  return value;
}
}  // namespace

const command_line::arg_descriptor<std::string> arg_p2p_bind_ip = {
    "p2p-bind-ip", "Interface for p2p network protocol (IPv4)", "0.0.0.0"};
const command_line::arg_descriptor<std::string> arg_p2p_bind_ipv6_address = {
    "p2p-bind-ipv6-address", "Interface for p2p network protocol (IPv6)", "::"};
const command_line::arg_descriptor<std::string, false, true, 2> arg_p2p_bind_port = {
    "p2p-bind-port", "Port for p2p network protocol (IPv4)", "18080",
    {{&nodara::arg_testnet_on, &nodara::arg_stagenet_on}}, choose_bind_port};
const command_line::arg_descriptor<std::string, false, true, 2> arg_p2p_bind_port_ipv6 = {
    "p2p-bind-port-ipv6", "Port for p2p network protocol (IPv6)", "18080",
    {{&nodara::arg_testnet_on, &nodara::arg_stagenet_on}}, choose_bind_port};
const command_line::arg_descriptor<bool> arg_p2p_use_ipv6 = {"p2p-use-ipv6", "Enable IPv6 for p2p", false};
const command_line::arg_descriptor<bool> arg_p2p_ignore_ipv4 = {
    "p2p-ignore-ipv4", "Ignore unsuccessful IPv4 bind for p2p", false};
const command_line::arg_descriptor<std::uint32_t> arg_p2p_external_port = {
    "p2p-external-port", "External port for p2p network protocol (if port forwarding used with NAT)", 0, false,
    {0, 65535}};
const command_line::arg_descriptor<bool> arg_p2p_allow_local_ip = {
    "allow-local-ip", "Allow local ip add to peer list, mostly in debug purposes", false};
const command_line::arg_descriptor<std::vector<std::string>> arg_p2p_add_peer = {
    "add-peer", "Manually add peer to local peerlist", {}};
const command_line::arg_descriptor<std::vector<std::string>> arg_p2p_add_priority_node = {
    "add-priority-node", "Specify list of peers to connect to and attempt to keep the connection open", {}};
const command_line::arg_descriptor<std::vector<std::string>> arg_p2p_add_exclusive_node = {
    "add-exclusive-node",
    "Specify list of peers to connect to only. If this option is given the options add-priority-node and seed-node "
    "are ignored",
    {}};
const command_line::arg_descriptor<std::vector<std::string>> arg_p2p_seed_node = {
    "seed-node", "Connect to a node to retrieve peer addresses, and disconnect", {}};
const command_line::arg_descriptor<std::string> arg_ban_list = {
    "ban-list", "Specify ban list file, one IP address per line", ""};
const command_line::arg_descriptor<bool> arg_p2p_hide_my_port = {
    "hide-my-port", "Do not announce yourself as peerlist candidate", false, true};
const command_line::arg_descriptor<bool> arg_no_sync = {
    "no-sync", "Don't synchronize the blockchain with other peers", false};
const command_line::arg_descriptor<bool> arg_enable_dns_blocklist = {
    "enable-dns-blocklist", "Apply realtime blocklist from DNS", false};
const command_line::arg_descriptor<bool> arg_no_igd = {"no-igd", "Disable UPnP port mapping", false};
const command_line::arg_descriptor<std::string> arg_igd = {"igd", "UPnP port mapping (disabled)", "disabled"};
// -1 selects the default of each of these options; the counts are kept in
// 32 bits and the type of service in one byte, so a value those cannot hold
// is refused rather than cut to its low bits.
constexpr command_line::number_range<std::int64_t> CONNECTION_COUNTS = {P2P_OPTION_NOT_GIVEN, UINT32_MAX};
constexpr command_line::number_range<std::int64_t> RATES_IN_KB = {P2P_OPTION_NOT_GIVEN, INT64_MAX};
const command_line::arg_descriptor<std::int64_t> arg_out_peers = {
    "out-peers", "set max number of out peers", P2P_OPTION_NOT_GIVEN, false, CONNECTION_COUNTS};
const command_line::arg_descriptor<std::int64_t> arg_in_peers = {
    "in-peers", "set max number of in peers", P2P_OPTION_NOT_GIVEN, false, CONNECTION_COUNTS};
const command_line::arg_descriptor<int> arg_tos_flag = {"tos-flag", "set TOS flag", P2P_OPTION_NOT_GIVEN, false,
                                                        {P2P_OPTION_NOT_GIVEN, 255}};
const command_line::arg_descriptor<std::int64_t> arg_limit_rate_up = {
    "limit-rate-up", "set limit-rate-up [kB/s]", P2P_DEFAULT_LIMIT_RATE_UP, false, RATES_IN_KB};
const command_line::arg_descriptor<std::int64_t> arg_limit_rate_down = {
    "limit-rate-down", "set limit-rate-down [kB/s]", P2P_DEFAULT_LIMIT_RATE_DOWN, false, RATES_IN_KB};
const command_line::arg_descriptor<std::int64_t> arg_limit_rate = {"limit-rate", "set limit-rate [kB/s]",
                                                                   P2P_OPTION_NOT_GIVEN, false, RATES_IN_KB};
const command_line::arg_descriptor<bool> arg_pad_transactions = {
    "pad-transactions", "Pad relayed transactions to help defend against traffic volume analysis", false};
const command_line::arg_descriptor<std::uint32_t> arg_max_connections_per_ip = {
    "max-connections-per-ip",
    "Maximum number of inbound p2p connections allowed from the same IPv4 address or shared across a public IPv6 "
    "/64 subnet",
    1};

void init_p2p_options(boost::program_options::options_description& desc) {
  command_line::add_arg(desc, arg_p2p_bind_ip);
  command_line::add_arg(desc, arg_p2p_bind_ipv6_address);
  command_line::add_arg(desc, arg_p2p_bind_port, false);
  command_line::add_arg(desc, arg_p2p_bind_port_ipv6, false);
  command_line::add_arg(desc, arg_p2p_use_ipv6);
  command_line::add_arg(desc, arg_tx_proxy);
  command_line::add_arg(desc, arg_anonymous_inbound);
  command_line::add_arg(desc, arg_p2p_ignore_ipv4);
  command_line::add_arg(desc, arg_p2p_external_port);
  command_line::add_arg(desc, arg_p2p_allow_local_ip);
  command_line::add_arg(desc, arg_p2p_add_peer);
  command_line::add_arg(desc, arg_p2p_add_priority_node);
  command_line::add_arg(desc, arg_p2p_add_exclusive_node);
  command_line::add_arg(desc, arg_p2p_seed_node);
  command_line::add_arg(desc, arg_ban_list);
  command_line::add_arg(desc, arg_p2p_hide_my_port);
  command_line::add_arg(desc, arg_no_sync);
  command_line::add_arg(desc, arg_enable_dns_blocklist);
  command_line::add_arg(desc, arg_no_igd);
  command_line::add_arg(desc, arg_igd);
  command_line::add_arg(desc, arg_out_peers);
  command_line::add_arg(desc, arg_in_peers);
  command_line::add_arg(desc, arg_tos_flag);
  command_line::add_arg(desc, arg_limit_rate_up);
  command_line::add_arg(desc, arg_limit_rate_down);
  command_line::add_arg(desc, arg_limit_rate);
  command_line::add_arg(desc, arg_pad_transactions);
  command_line::add_arg(desc, arg_max_connections_per_ip);
}

bool is_filtered_command(const lattis::net_utils::network_address& address, int command) {
  switch (command) {
    case 1001:  // handshake
    case 1002:  // timed sync
    case 2002:  // new transactions
      return false;
    default:
      break;
  }
  if (!address.empty() && address.get_zone() == lattis::net_utils::zone::public_) return false;
  MCWARNING("net", "Filtered command (#" << command << ") to/from " << address.str());
  return true;
}

}  // namespace nodetool
