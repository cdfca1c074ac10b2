// The protocol handler as an object whose construction initialises it and
// whose destruction deinitialises it and unlinks its peer-to-peer endpoint.
#pragma once

#include <boost/program_options/variables_map.hpp>

#include "nodara_protocol/nodara_protocol_handler.h"

namespace daemonize {

class t_core;

class t_protocol final {
 public:
  // Only the address of the core is kept: it may still be unconstructed.
  // Throws std::runtime_error "Failed to initialize nodara protocol.".
  t_protocol(const boost::program_options::variables_map& vm, t_core& core, bool offline);
  ~t_protocol();
  t_protocol(const t_protocol&) = delete;
  t_protocol& operator=(const t_protocol&) = delete;

  nodara::t_nodara_protocol_handler& get() { return m_protocol; }

 private:
  nodara::t_nodara_protocol_handler m_protocol;
};

}  // namespace daemonize
