// The options of the daemon's front end: those main registers itself, the
// detaching options and those read while the node is built. The options of
// the core, the peer-to-peer node and the RPC server are their own areas'.
//
// Three options take their default from the network flags (testnet,
// stagenet); regtest keeps the main network's defaults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "common/command_line.h"

namespace daemon_args {

using network_dependent_text = command_line::arg_descriptor<std::string, false, true, 2>;

extern const command_line::arg_descriptor<bool> arg_help;
extern const command_line::arg_descriptor<bool> arg_version;
extern const command_line::arg_descriptor<bool> arg_os_version;
extern const network_dependent_text arg_config_file;
extern const network_dependent_text arg_log_file;
extern const command_line::arg_descriptor<std::string> arg_log_level;
extern const command_line::arg_descriptor<std::uint64_t> arg_max_log_file_size;
extern const command_line::arg_descriptor<std::uint64_t> arg_max_log_files;
extern const command_line::arg_descriptor<std::uint32_t> arg_max_concurrency;
extern const command_line::arg_descriptor<std::string> arg_proxy;
extern const command_line::arg_descriptor<bool> arg_proxy_allow_dns_leaks;
extern const command_line::arg_descriptor<bool> arg_public_node;
extern const command_line::arg_descriptor<std::string> arg_zmq_rpc_bind_ip;
extern const network_dependent_text arg_zmq_rpc_bind_port;
extern const command_line::arg_descriptor<std::vector<std::string>> arg_zmq_pub;
extern const command_line::arg_descriptor<bool> arg_zmq_rpc_external_bind;
extern const command_line::arg_descriptor<bool> arg_restricted_zmq_rpc;
extern const command_line::arg_descriptor<bool> arg_no_zmq;
extern const command_line::arg_descriptor<bool> arg_detach;
extern const command_line::arg_descriptor<std::string> arg_pidfile;
extern const command_line::arg_descriptor<bool> arg_non_interactive;
extern const command_line::arg_descriptor<std::vector<std::string>> arg_command;

// The network's own value of each network-dependent option: the testnet or
// stagenet value while the option kept its default, otherwise `value`.
std::string config_file_for(bool testnet, bool stagenet, bool defaulted, const std::string& value);
std::string log_file_for(bool testnet, bool stagenet, bool defaulted, const std::string& value);
std::string zmq_rpc_port_for(bool testnet, bool stagenet, bool defaulted, const std::string& value);

// The default data folder made absolute, fixed when the process starts.
const std::string& default_data_dir();

// The RPC server's own options the front end reads by name.
constexpr const char* RPC_RESTRICTED_BIND_PORT = "rpc-restricted-bind-port";
constexpr const char* RESTRICTED_RPC = "restricted-rpc";

// True when the option was set on the command line or in the file, not
// left at its default.
inline bool given(const boost::program_options::variables_map& vm, const char* name) {
  return !vm[name].empty() && !vm[name].defaulted();
}

}  // namespace daemon_args
