#include "daemon/port_options.h"

#include <stdexcept>

#include "common/command_line.h"
#include "common/log_escape.h"
#include "daemon/daemon_options.h"
#include "p2p/net_node_options.h"
#include "rpc/core_rpc_server.h"

namespace daemonize {

namespace {

constexpr std::uint32_t HIGHEST_PORT = 65535;
constexpr std::size_t MAX_PORT_DIGITS = 5;

void refuse(const std::string& name, const std::string& value) {
  throw std::runtime_error("Invalid port for --" + name + ": " + tools::escape_for_log(value) +
                           " (a number from 0 to 65535)");
}

void check_text(const std::string& name, const std::string& value) {
  if (!parse_bind_port(value)) refuse(name, value);
}

}  // namespace

std::optional<std::uint16_t> parse_port(const std::string& text) {
  if (text.empty() || text.size() > MAX_PORT_DIGITS || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const unsigned long value = std::stoul(text);
  if (value > HIGHEST_PORT) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> parse_bind_port(const std::string& text) {
  if (text.empty()) return 0;
  return parse_port(text);
}

void check_port_options(const boost::program_options::variables_map& vm) {
  check_text(nodara::arg_rpc_bind_port.name, command_line::get_arg(vm, nodara::arg_rpc_bind_port));
  if (daemon_args::given(vm, daemon_args::RPC_RESTRICTED_BIND_PORT))
    check_text(daemon_args::RPC_RESTRICTED_BIND_PORT, vm[daemon_args::RPC_RESTRICTED_BIND_PORT].as<std::string>());
  check_text(nodetool::arg_p2p_bind_port.name, command_line::get_arg(vm, nodetool::arg_p2p_bind_port));
  check_text(nodetool::arg_p2p_bind_port_ipv6.name, command_line::get_arg(vm, nodetool::arg_p2p_bind_port_ipv6));
  check_text(daemon_args::arg_zmq_rpc_bind_port.name, command_line::get_arg(vm, daemon_args::arg_zmq_rpc_bind_port));
}

}  // namespace daemonize
