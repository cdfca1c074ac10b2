#include "daemon/daemon_rpc_client.h"

#include <utility>

#include "string_tools.h"

namespace daemonize {

t_daemon_rpc_client::t_daemon_rpc_client(std::uint32_t ip, std::uint16_t port,
                                         std::optional<lattis::net_utils::http::login> login,
                                         lattis::net_utils::ssl_options_t ssl_options)
    : m_host(lattis::string_tools::ipv4_int_to_string(ip)), m_port(std::to_string(port)) {
  m_http_client.set_server(m_host, m_port, std::move(login), std::move(ssl_options));
}

void t_daemon_rpc_client::report_connect_failure() {
  tools::fail_msg_writer() << "Couldn't connect to daemon: " << m_host << ":" << m_port;
}

t_daemon_rpc_client::disconnect_guard::~disconnect_guard() {
  try {
    m_client.disconnect();
  } catch (...) {
    // The answer is already taken; a failing close changes nothing for it.
  }
}

}  // namespace daemonize
