// The HTTP instance of the TCP connection and server, instantiated here once,
// and the HTTP server base over it.
#include "net/http_server_impl_base.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include "net/http_tcp_server.h"
#include "log/misc_log_ex.h"

namespace lattis {
namespace net_utils {

// An explicit instantiation compiles the defined members of the template even if nothing calls
// them, so each must be valid for http_custom_handler.
template class connection<http::http_custom_handler>;
template class boosted_tcp_server<http::http_custom_handler>;

}  // namespace net_utils

http_server_impl_base::http_server_impl_base()
    : m_net_server(std::make_unique<net_utils::http_tcp_server>(net_utils::connection_type::RPC)) {}

http_server_impl_base::~http_server_impl_base() {
  // The server's own destructor would do the same, but later: after this
  // destructor no worker thread may still answer through this object.
  m_net_server->send_stop_signal();
  // Comes after the stop signal, and the wait is bounded by 10000 milliseconds.
  m_net_server->timed_wait_server_stop(10000);
}

// Fills the server's settings and then binds; run comes afterwards. Inconsistent limits throw,
// while a failed bind returns false.
bool http_server_impl_base::init(net_utils::http::random_generator random, const std::string& bind_port,
                                 const std::string& bind_ipv4_address, const std::string& bind_ipv6_address,
                                 bool use_ipv6, bool require_ipv4, std::vector<std::string> access_control_origins,
                                 std::optional<net_utils::http::login> user, net_utils::ssl_options_t ssl_options,
                                 std::uint64_t max_public_ip_connections, std::uint64_t max_private_ip_connections,
                                 std::uint64_t max_connections, std::uint64_t response_soft_limit) {
  // Both limits are checked before any setting is written, so a throw leaves the configuration as
  // it was. Equal values pass: 100 per host with 100 in total is accepted.
  if (max_connections < max_public_ip_connections)
    throw std::invalid_argument("Max public IP connections cannot be more than max connections");
  if (max_connections < max_private_ip_connections)
    throw std::invalid_argument("Max private IP connections cannot be more than max connections");

  net_utils::http::server_settings& config = m_net_server->get_config();
  // The settings hold a plain pointer to this object, which is why the destructor stops the server
  // first.
  config.m_phandler = this;
  config.m_random = std::move(random);
  // is_origin_allowed uses a binary search, which gives right answers only on a sorted list.
  std::sort(access_control_origins.begin(), access_control_origins.end());
  config.m_allowed_origins = std::move(access_control_origins);
  config.m_login = std::move(user);
  {
    // The connection counting reads these three limits under the same lock. The settings above are
    // written without it, so they have to be in place before worker threads use them.
    lattis::scoped_lock<checked_mutex> lock(config.m_counts_lock);
    config.m_max_public_connections = max_public_ip_connections;
    config.m_max_private_connections = max_private_ip_connections;
    config.m_max_connections = max_connections;
  }
  m_net_server->set_response_soft_limit(response_soft_limit);
  m_net_server->set_connection_limit(this);

  MCINFO("global", "Binding on " << bind_ipv4_address << " (IPv4):" << bind_port);
  if (use_ipv6) MCINFO("global", "Binding on " << bind_ipv6_address << " (IPv6):" << bind_port);
  // The same port text is passed twice, once for IPv4 and once for IPv6.
  if (!m_net_server->init_server(bind_port, bind_ipv4_address, bind_port, bind_ipv6_address, use_ipv6, require_ipv4,
                                std::move(ssl_options))) {
    MCERROR("net.http.state", "Failed to bind server");
    return false;
  }
  return true;
}

// With wait set, a successful return means the loop has ended, so only then is the stop logged.
bool http_server_impl_base::run(std::size_t threads_count, bool wait) {
  MCINFO("net.http", "Run net_service loop( " << threads_count << " threads)...");
  if (!m_net_server->run_server(threads_count, wait)) {
    MCERROR("net.http.state", "Failed to run net tcp server!");
    return false;
  }
  if (wait) MCINFO("net.http", "net_service loop stopped.");
  return true;
}

void http_server_impl_base::send_stop_signal() { m_net_server->send_stop_signal(); }

bool http_server_impl_base::timed_wait_server_stop(std::uint64_t wait_ms) {
  return m_net_server->timed_wait_server_stop(wait_ms);
}

// Asks the server for the port it bound instead of repeating the text given to init.
std::uint32_t http_server_impl_base::get_binded_port() const { return m_net_server->get_bound_port(); }

std::uint32_t http_server_impl_base::get_binded_port_ipv6() const { return m_net_server->get_bound_port_ipv6(); }

// Only asks and reserves nothing; the settings take their own lock for the answer.
bool http_server_impl_base::is_host_limit(const net_utils::network_address& address) {
  return m_net_server->get_config().is_host_limit(address);
}

}  // namespace lattis
