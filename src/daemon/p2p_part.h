// The peer-to-peer node's life cycle as an object: construction initialises
// the node (loading the peer list and binding the listener), destruction
// stores the peer list (writing down in `saves` when it could not). The node
// and the protocol handler it carries are built, and outlive this, elsewhere.
#pragma once

#include <boost/program_options/variables_map.hpp>

#include "daemon/final_saves.h"
#include "daemon/node_types.h"

namespace daemonize {

class t_p2p final {
 public:
  // Throws std::runtime_error "Failed to initialize p2p server.".
  t_p2p(const boost::program_options::variables_map& vm, t_node_server& server, t_protocol_handler& protocol,
        final_saves& saves);
  ~t_p2p();
  t_p2p(const t_p2p&) = delete;
  t_p2p& operator=(const t_p2p&) = delete;

  // Blocks the calling thread until the node's stop signal.
  void run();
  t_node_server& get() { return m_server; }
  t_protocol_handler& protocol() { return m_protocol; }

 private:
  t_node_server& m_server;
  t_protocol_handler& m_protocol;
  final_saves& m_saves;
};

}  // namespace daemonize
