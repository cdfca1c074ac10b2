#include "daemon/daemon_options.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "common/util.h"
#include "nodara_core/core_options.h"

namespace daemon_args {

namespace {

// Picks the testnet, stagenet or main network value of an option that kept
// its default; an explicit value always wins.
std::string choose(bool testnet, bool stagenet, bool defaulted, const std::string& value,
                   const std::string& testnet_value, const std::string& stagenet_value) {
  if (testnet && defaulted) return testnet_value;
  if (stagenet && defaulted) return stagenet_value;
  return value;
}

std::string in_default_dir(const char* network_folder, const char* file) {
  boost::filesystem::path path(default_data_dir());
  if (network_folder) path /= network_folder;
  return (path / file).string();
}

}  // namespace

const std::string& default_data_dir() {
  static const std::string dir = boost::filesystem::absolute(tools::get_default_data_dir()).string();
  return dir;
}

std::string config_file_for(bool testnet, bool stagenet, bool defaulted, const std::string& value) {
  return choose(testnet, stagenet, defaulted, value, in_default_dir("testnet", "quessel.conf"),
                in_default_dir("stagenet", "quessel.conf"));
}

std::string log_file_for(bool testnet, bool stagenet, bool defaulted, const std::string& value) {
  return choose(testnet, stagenet, defaulted, value, in_default_dir("testnet", "quessel.log"),
                in_default_dir("stagenet", "quessel.log"));
}

std::string zmq_rpc_port_for(bool testnet, bool stagenet, bool defaulted, const std::string& value) {
  return choose(testnet, stagenet, defaulted, value, "28082", "38082");
}

const command_line::arg_descriptor<bool> arg_help = {"help", "Produce help message", false};
const command_line::arg_descriptor<bool> arg_version = {"version", "Output version information", false};
const command_line::arg_descriptor<bool> arg_os_version = {"os-version", "OS for which this executable was compiled",
                                                           false};
const network_dependent_text arg_config_file = {
    "config-file", "Specify configuration file", in_default_dir(nullptr, "quessel.conf"),
    {{&nodara::arg_testnet_on, &nodara::arg_stagenet_on}},
    [](std::array<bool, 2> flags, bool defaulted, std::string value) {
      return config_file_for(flags[0], flags[1], defaulted, value);
    }};
const network_dependent_text arg_log_file = {
    "log-file", "Specify log file", in_default_dir(nullptr, "quessel.log"),
    {{&nodara::arg_testnet_on, &nodara::arg_stagenet_on}},
    [](std::array<bool, 2> flags, bool defaulted, std::string value) {
      return log_file_for(flags[0], flags[1], defaulted, value);
    }};
const command_line::arg_descriptor<std::string> arg_log_level = {"log-level", "", ""};
const command_line::arg_descriptor<std::uint64_t> arg_max_log_file_size = {
    "max-log-file-size", "Specify maximum log file size [B]", 104850000};
const command_line::arg_descriptor<std::uint64_t> arg_max_log_files = {
    "max-log-files", "Specify maximum number of rotated log files to be saved (no limit by setting to 0)", 50};
const command_line::arg_descriptor<std::uint32_t> arg_max_concurrency = {
    "max-concurrency", "Max number of threads to use for a parallel job", 0};
const command_line::arg_descriptor<std::string> arg_proxy = {
    "proxy", "Network communication through proxy: [socks5://[user:pass@]]<socks-ip:port> i.e. \"127.0.0.1:9050\"",
    ""};
const command_line::arg_descriptor<bool> arg_proxy_allow_dns_leaks = {"proxy-allow-dns-leaks",
                                                                      "Allow DNS leaks outside of proxy", false};
const command_line::arg_descriptor<bool> arg_public_node = {
    "public-node",
    "Allow other users to use the node as a remote (restricted RPC mode, view-only commands) and advertise it over "
    "P2P",
    false};
const command_line::arg_descriptor<std::string> arg_zmq_rpc_bind_ip = {
    "zmq-rpc-bind-ip", "IP for ZMQ RPC server to listen on", "127.0.0.1"};
const network_dependent_text arg_zmq_rpc_bind_port = {
    "zmq-rpc-bind-port", "Port for ZMQ RPC server to listen on", "18082",
    {{&nodara::arg_testnet_on, &nodara::arg_stagenet_on}},
    [](std::array<bool, 2> flags, bool defaulted, std::string value) {
      return zmq_rpc_port_for(flags[0], flags[1], defaulted, value);
    }};
const command_line::arg_descriptor<std::vector<std::string>> arg_zmq_pub = {
    "zmq-pub", "Address for ZMQ pub - tcp://ip:port or ipc://path", {}};
const command_line::arg_descriptor<bool> arg_zmq_rpc_external_bind = {
    "confirm-zmq-rpc-external-bind", "Confirm zmq-rpc-bind-ip value is NOT a loopback (local) IP", false};
const command_line::arg_descriptor<bool> arg_restricted_zmq_rpc = {
    "restricted-zmq-rpc",
    "Restrict ZMQ RPC by disabling some sensitive methods; does not guarantee filtering of sensitive data", false};
const command_line::arg_descriptor<bool> arg_no_zmq = {"no-zmq", "Disable ZMQ RPC server", false};
const command_line::arg_descriptor<bool> arg_detach = {"detach", "Run as daemon", false};
const command_line::arg_descriptor<std::string> arg_pidfile = {
    "pidfile", "File path to write the daemon's PID to (optional, requires --detach)", ""};
const command_line::arg_descriptor<bool> arg_non_interactive = {"non-interactive", "Run non-interactive", false};
const command_line::arg_descriptor<std::vector<std::string>> arg_command = {"daemon_command", "Hidden", {}};

}  // namespace daemon_args
