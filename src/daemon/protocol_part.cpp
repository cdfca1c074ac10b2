#include "daemon/protocol_part.h"

#include <stdexcept>

#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "daemon"

namespace daemonize {

t_protocol::t_protocol(const boost::program_options::variables_map& vm, nodara::t_nodara_protocol_handler& protocol)
    : m_protocol(protocol) {
  MGINFO("Initializing nodara protocol...");
  if (!m_protocol.init(vm)) throw std::runtime_error("Failed to initialize nodara protocol.");
  MGINFO("Nodara protocol initialized OK");
}

t_protocol::~t_protocol() {
  MGINFO("Stopping nodara protocol...");
  try {
    m_protocol.deinit();
    m_protocol.set_p2p_endpoint(nullptr);
    MGINFO("Nodara protocol stopped successfully");
  } catch (...) {
    MERROR("Failed to stop nodara protocol!");
  }
}

}  // namespace daemonize
