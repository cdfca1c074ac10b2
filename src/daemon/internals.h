// Every part of a running node, built from the options in a fixed order and
// linked together; destroyed in the reverse order, so each part is
// deinitialised while the parts it calls into still exist. Construction
// opens the store, loads the peer list and binds every listening socket, but
// starts no service thread: t_daemon::run does that.
//
// Building a part and initialising it are kept apart: the three main parts
// are built first, each after the part it refers to (the protocol handler
// over the core, the peer-to-peer node over the handler), and only then do
// the wrappers initialise them in the node's order (protocol, core,
// peer-to-peer), whose log lines operators and scripts read.
#pragma once

#include <memory>
#include <vector>

#include <boost/program_options/variables_map.hpp>

#include "daemon/core_part.h"
#include "daemon/final_saves.h"
#include "daemon/p2p_part.h"
#include "daemon/protocol_part.h"
#include "daemon/rpc_part.h"
#include "rpc/zmq_daemon_handler.h"
#include "rpc/zmq_server.h"

namespace daemonize {

// The ZeroMQ request handler and its server, destroyed server first.
struct t_zmq_internals {
  t_zmq_internals(t_core& core, t_p2p& p2p, bool restricted);
  t_zmq_internals(const t_zmq_internals&) = delete;
  t_zmq_internals& operator=(const t_zmq_internals&) = delete;

  nodara::daemon_peers_adapter peers;
  nodara::rpc::DaemonHandler handler;
  nodara::rpc::ZmqServer server;
};

// The RPC servers in the order they were made; destroyed last first.
class t_rpc_list final {
 public:
  t_rpc_list() = default;
  ~t_rpc_list();
  t_rpc_list(const t_rpc_list&) = delete;
  t_rpc_list& operator=(const t_rpc_list&) = delete;

  void push_back(std::unique_ptr<t_rpc> rpc) { m_list.push_back(std::move(rpc)); }
  std::size_t size() const { return m_list.size(); }
  bool empty() const { return m_list.empty(); }
  t_rpc& front() { return *m_list.front(); }
  auto begin() { return m_list.begin(); }
  auto end() { return m_list.end(); }

 private:
  std::vector<std::unique_ptr<t_rpc>> m_list;
};

// The core, the protocol handler and the peer-to-peer node, built and not yet
// initialised; they outlive the wrappers that initialise them.
struct t_node_parts {
  explicit t_node_parts(const boost::program_options::variables_map& vm);
  t_node_parts(const t_node_parts&) = delete;
  t_node_parts& operator=(const t_node_parts&) = delete;

  // The core reads its options from this copy, which outlives it.
  const boost::program_options::variables_map options;
  nodara::core core;
  nodara::t_nodara_protocol_handler protocol;
  t_node_server p2p;
};

class t_internals final {
 public:
  // Throws std::runtime_error with the failing part's text.
  explicit t_internals(const boost::program_options::variables_map& vm);
  t_internals(const t_internals&) = delete;
  t_internals& operator=(const t_internals&) = delete;

  // What the parts' teardown could not keep: first, so that it outlives
  // them; shared, so that the daemon reads it once they are gone.
  const std::shared_ptr<final_saves> saves = std::make_shared<final_saves>();
  // Declaration order is construction order.
  t_node_parts parts;
  t_protocol protocol;
  t_core core;
  t_p2p p2p;
  t_rpc_list rpcs;                       // "core", then "restricted" when configured
  std::unique_ptr<t_zmq_internals> zmq;  // null with --no-zmq
};

// The check of --zmq-rpc-bind-ip: throws std::runtime_error for a text that
// is no numeric address, or for one outside the loopback range unless
// `external_confirmed`. An empty address passes; "[...]" is judged without
// its brackets.
void check_zmq_rpc_bind_ip(const std::string& address, bool external_confirmed);

}  // namespace daemonize
