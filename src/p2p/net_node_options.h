// The peer-to-peer node's command-line options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/command_line.h"

namespace nodetool {

extern const command_line::arg_descriptor<std::string, false, true, 2> arg_p2p_bind_port;
extern const command_line::arg_descriptor<std::string, false, true, 2> arg_p2p_bind_port_ipv6;
extern const command_line::arg_descriptor<std::string> arg_p2p_bind_ip;
extern const command_line::arg_descriptor<std::string> arg_p2p_bind_ipv6_address;
extern const command_line::arg_descriptor<bool> arg_p2p_use_ipv6;
extern const command_line::arg_descriptor<bool> arg_p2p_ignore_ipv4;
extern const command_line::arg_descriptor<std::uint32_t> arg_p2p_external_port;
extern const command_line::arg_descriptor<bool> arg_p2p_allow_local_ip;
extern const command_line::arg_descriptor<std::vector<std::string>> arg_p2p_add_peer;
extern const command_line::arg_descriptor<std::vector<std::string>> arg_p2p_add_priority_node;
extern const command_line::arg_descriptor<std::vector<std::string>> arg_p2p_add_exclusive_node;
extern const command_line::arg_descriptor<std::vector<std::string>> arg_p2p_seed_node;
extern const command_line::arg_descriptor<std::string> arg_ban_list;
extern const command_line::arg_descriptor<bool> arg_p2p_hide_my_port;
extern const command_line::arg_descriptor<bool> arg_no_sync;
extern const command_line::arg_descriptor<bool> arg_enable_dns_blocklist;
extern const command_line::arg_descriptor<bool> arg_no_igd;
extern const command_line::arg_descriptor<std::string> arg_igd;
extern const command_line::arg_descriptor<std::int64_t> arg_out_peers;
extern const command_line::arg_descriptor<std::int64_t> arg_in_peers;
extern const command_line::arg_descriptor<int> arg_tos_flag;
extern const command_line::arg_descriptor<std::int64_t> arg_limit_rate_up;
extern const command_line::arg_descriptor<std::int64_t> arg_limit_rate_down;
extern const command_line::arg_descriptor<std::int64_t> arg_limit_rate;
extern const command_line::arg_descriptor<bool> arg_pad_transactions;
extern const command_line::arg_descriptor<std::uint32_t> arg_max_connections_per_ip;

// The default of "out-peers", "in-peers", "tos-flag" and "limit-rate": the
// option was not given, and the node takes its own default (no ToS flag, and
// for "in-peers", read as an unsigned count, no limit).
constexpr std::int64_t P2P_OPTION_NOT_GIVEN = -1;
// The default upload and download limits, kB/s.
constexpr std::int64_t P2P_DEFAULT_LIMIT_RATE_UP = 8192;
constexpr std::int64_t P2P_DEFAULT_LIMIT_RATE_DOWN = 32768;
// The outgoing connections of the public zone when "out-peers" is not given.
constexpr std::uint32_t P2P_DEFAULT_CONNECTIONS_COUNT = 12;

}  // namespace nodetool
