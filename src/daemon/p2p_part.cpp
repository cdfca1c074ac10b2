#include "daemon/p2p_part.h"

#include <stdexcept>

#include "common/thread_start.h"
#include "daemon/daemon_options.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "daemon"

namespace daemonize {

t_p2p::t_p2p(const boost::program_options::variables_map& vm, t_node_server& server, t_protocol_handler& protocol,
             final_saves& saves)
    : m_server(server), m_protocol(protocol), m_saves(saves) {
  MGINFO("Initializing p2p server...");
  // The node gets the DNS-leak flag itself, not the core's combined value:
  // without a proxy it has nothing to leak past.
  const std::string proxy = command_line::get_arg(vm, daemon_args::arg_proxy);
  const bool allow_dns_leaks = command_line::get_arg(vm, daemon_args::arg_proxy_allow_dns_leaks);
  if (!m_server.init(vm, proxy, allow_dns_leaks)) throw std::runtime_error("Failed to initialize p2p server.");
  MGINFO("p2p server initialized OK");
}

void t_p2p::run() {
  MGINFO("Starting p2p net loop...");
  // The loop's threads start here; the call returns once they have stopped.
  tools::start_threads("the p2p server's threads", [this] { m_server.run(); });
  MGINFO("p2p net loop stopped");
}

t_p2p::~t_p2p() {
  MGINFO("Deinitializing p2p...");
  bool stored = false;
  try {
    stored = m_server.deinit();
  } catch (...) {
    MERROR("Failed to deinitialize p2p...");
  }
  if (!stored) m_saves.not_kept("the peer list", m_server.get_state_file_path());
}

}  // namespace daemonize
