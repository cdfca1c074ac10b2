// The protocol handler's life cycle as an object: construction initialises
// the handler, destruction deinitialises it and unlinks its peer-to-peer
// endpoint. The handler itself is built, and outlives this, elsewhere.
#pragma once

#include <boost/program_options/variables_map.hpp>

#include "nodara_protocol/nodara_protocol_handler.h"

namespace daemonize {

class t_protocol final {
 public:
  // Throws std::runtime_error "Failed to initialize nodara protocol.".
  t_protocol(const boost::program_options::variables_map& vm, nodara::t_nodara_protocol_handler& protocol);
  ~t_protocol();
  t_protocol(const t_protocol&) = delete;
  t_protocol& operator=(const t_protocol&) = delete;

  nodara::t_nodara_protocol_handler& get() { return m_protocol; }

 private:
  nodara::t_nodara_protocol_handler& m_protocol;
};

}  // namespace daemonize
