#include "daemon/internals.h"

#include <stdexcept>

#include <boost/asio/ip/address.hpp>

#include "common/command_line.h"
#include "daemon/daemon_options.h"
#include "log/misc_log_ex.h"
#include "nodara_core/core_options.h"
#include "rpc/core_rpc_server.h"
#include "rpc/zmq_pub.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "daemon"

namespace daemonize {

namespace {

namespace po = boost::program_options;

using daemon_args::given;

// With --no-zmq, the ZeroMQ options given anyway are only worth a warning.
void warn_unused_zmq_options(const po::variables_map& vm) {
  using namespace daemon_args;
  const std::string port = command_line::get_arg(vm, arg_zmq_rpc_bind_port);
  const bool testnet = command_line::get_arg(vm, nodara::arg_testnet_on);
  const bool stagenet = command_line::get_arg(vm, nodara::arg_stagenet_on);
  if (port != zmq_rpc_port_for(testnet, stagenet, true, arg_zmq_rpc_bind_port.default_value))
    MWARNING("WARN: --zmq-rpc-bind-port has no effect because --no-zmq was specified");
  if (command_line::get_arg(vm, arg_zmq_rpc_bind_ip) != arg_zmq_rpc_bind_ip.default_value)
    MWARNING("WARN: --zmq-rpc-bind-ip has no effect because --no-zmq was specified");
  if (command_line::get_arg(vm, arg_zmq_rpc_external_bind))
    MWARNING("WARN: --confirm-zmq-rpc-external-bind has no effect because --no-zmq was specified");
  if (command_line::get_arg(vm, arg_restricted_zmq_rpc))
    MWARNING("WARN: --restricted-zmq-rpc has no effect because --no-zmq was specified");
  if (!command_line::get_arg(vm, arg_zmq_pub).empty())
    MWARNING("WARN: --zmq-pub has no effect because --no-zmq was specified");
}

std::unique_ptr<t_zmq_internals> make_zmq(const po::variables_map& vm, t_core& core, t_p2p& p2p) {
  using namespace daemon_args;
  const std::string address = command_line::get_arg(vm, arg_zmq_rpc_bind_ip);
  check_zmq_rpc_bind_ip(address, command_line::get_arg(vm, arg_zmq_rpc_external_bind));

  auto zmq = std::make_unique<t_zmq_internals>(core, p2p, command_line::get_arg(vm, arg_restricted_zmq_rpc));
  const std::string port = command_line::get_arg(vm, arg_zmq_rpc_bind_port);
  if (!zmq->server.init_rpc(address, port))
    throw std::runtime_error("Failed to add TCP socket(" + address + ":" + port + ") to ZMQ RPC Server");

  const std::vector<std::string> endpoints = command_line::get_arg(vm, arg_zmq_pub);
  if (endpoints.empty()) return zmq;
  std::shared_ptr<nodara::listener::zmq_pub> publisher = zmq->server.init_pub({endpoints.data(), endpoints.size()});
  if (!publisher) throw std::runtime_error("Failed to initialize zmq_pub");
  // The chain holds the publisher weakly: once the server (its owner) is
  // gone, the notifiers publish nothing.
  nodara::Blockchain& chain = core.get().get_blockchain_storage();
  chain.set_txpool_notify(nodara::listener::zmq_pub::txpool_add{publisher});
  chain.add_block_notify(nodara::listener::zmq_pub::chain_main{publisher});
  chain.add_miner_notify(nodara::listener::zmq_pub::miner_data{publisher});
  return zmq;
}

}  // namespace

void check_zmq_rpc_bind_ip(const std::string& address, bool external_confirmed) {
  using namespace daemon_args;
  // An empty address binds every interface ("*"), so it is no loopback.
  bool loopback = false;
  if (!address.empty()) {
    std::string bare = address;
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    boost::system::error_code error;
    const boost::asio::ip::address ip = boost::asio::ip::make_address(bare, error);
    if (error) throw std::runtime_error(std::string("Invalid IP address given for --") + arg_zmq_rpc_bind_ip.name);
    // A mapped IPv4 address does not count: only 127.0.0.0/8 and ::1 do.
    loopback = ip.is_v4() ? ip.to_v4().to_bytes()[0] == 127 : ip.to_v6() == boost::asio::ip::address_v6::loopback();
  }
  if (!loopback && !external_confirmed)
    throw std::runtime_error(std::string("--") + arg_zmq_rpc_bind_ip.name +
                             " permits inbound unencrypted external connections. Consider SSH tunnel or SSL proxy "
                             "instead. Override with --" +
                             arg_zmq_rpc_external_bind.name);
}

t_zmq_internals::t_zmq_internals(t_core& core, t_p2p& p2p, bool restricted)
    : peers(p2p.get(), p2p.protocol()), handler(core.get(), peers, restricted), server(handler, restricted) {}

t_node_parts::t_node_parts(const po::variables_map& vm)
    : options(vm), core(nullptr), protocol(core, nullptr, command_line::get_arg(vm, nodara::arg_offline)), p2p(protocol) {}

t_internals::t_internals(const po::variables_map& vm)
    : parts(vm),
      protocol(vm, parts.protocol),
      core(parts.options, parts.core, *saves),
      p2p(vm, parts.p2p, parts.protocol, *saves) {
  protocol.get().set_p2p_endpoint(&p2p.get());
  core.get().set_nodara_protocol(&protocol.get());

  const bool restricted = vm[daemon_args::RESTRICTED_RPC].as<bool>();
  const std::string port = command_line::get_arg(vm, nodara::arg_rpc_bind_port);
  const bool restricted_server = given(vm, daemon_args::RPC_RESTRICTED_BIND_PORT);
  // Payments are offered on the main server only when no restricted server
  // takes them.
  rpcs.push_back(std::make_unique<t_rpc>(vm, core, p2p, restricted, port, "core", !restricted_server, *saves));
  if (restricted_server) {
    const std::string restricted_port = vm[daemon_args::RPC_RESTRICTED_BIND_PORT].as<std::string>();
    rpcs.push_back(std::make_unique<t_rpc>(vm, core, p2p, true, restricted_port, "restricted", true, *saves));
  }

  if (command_line::get_arg(vm, daemon_args::arg_no_zmq))
    warn_unused_zmq_options(vm);
  else
    zmq = make_zmq(vm, core, p2p);
}

t_rpc_list::~t_rpc_list() {
  while (!m_list.empty()) m_list.pop_back();
}

}  // namespace daemonize
