#include "rpc/bootstrap_daemon.h"

#include <stdexcept>

#include "log/escape_for_log.h"
#include "net/http_url.h"
#include "log/misc_log_ex.h"
#include "net/parse_proxy.h"
#include "net/proxied_http_client.h"
#include "rpc/core_rpc_server_commands.h"

namespace nodara {

bool valid_invoke_http_mode(invoke_http_mode mode) {
  switch (mode) {
    case invoke_http_mode::JSON:
    case invoke_http_mode::BINARY:
    case invoke_http_mode::JSON_RPC:
      return true;
  }
  MCERROR("daemon.rpc", "Unknown invoke_http_mode: " << static_cast<int>(mode));
  return false;
}

lattis::net_utils::ssl_options_t bootstrap_tls_options(const std::string& address) {
  lattis::net_utils::http::url_content parsed;
  const bool https = lattis::net_utils::parse_url(address, parsed) && parsed.scheme == "https";
  return lattis::net_utils::http::ssl_options_for(https ? lattis::net_utils::ssl_support_t::enabled
                                                        : lattis::net_utils::ssl_support_t::autodetect);
}

bootstrap_daemon::bootstrap_daemon(std::unique_ptr<bootstrap_node::selector> selector, const std::string& proxy)
    : m_http(std::make_unique<net::http::client>()), m_selector(std::move(selector)) {
  set_proxy(proxy);
}

bootstrap_daemon::bootstrap_daemon(const std::string& address,
                                   const std::optional<lattis::net_utils::http::login>& credentials,
                                   const std::string& proxy)
    : m_http(std::make_unique<net::http::client>()) {
  set_proxy(proxy);
  if (!set_server(address, credentials))
    throw std::runtime_error("invalid bootstrap daemon address or credentials");
}

bootstrap_daemon::~bootstrap_daemon() = default;

lattis::net_utils::http::abstract_http_client& bootstrap_daemon::transport() { return *m_http; }

void bootstrap_daemon::set_proxy(const std::string& proxy) {
  if (!proxy.empty() && !net::get_tcp_endpoint(proxy)) throw std::runtime_error("invalid proxy address format");
  if (!m_http->set_proxy(proxy)) throw std::runtime_error("failed to set proxy address");
  // A remote node that trickles its answer must not hold the forward, and
  // every forward waiting behind it, beyond one call's time.
  m_http->set_response_limits(lattis::net_utils::http::http_simple_client::DEFAULT_MAX_BODY, CALL_TIMEOUT);
}

bool bootstrap_daemon::set_server(const std::string& address,
                                  const std::optional<lattis::net_utils::http::login>& credentials) {
  const bool ok = m_http->set_server(address, credentials, bootstrap_tls_options(address));
  {
    lattis::scoped_lock lock(m_address_lock);
    m_address = ok ? m_http->server_address() : std::string();
  }
  if (ok)
    MCINFO(LOG_CATEGORY, "Changed bootstrap daemon address to " << lattis::escape_for_log(address));
  else
    MCERROR(LOG_CATEGORY, "Failed to set bootstrap daemon address " << lattis::escape_for_log(address));
  return ok;
}

std::string bootstrap_daemon::address() {
  lattis::scoped_lock lock(m_address_lock);
  return m_address;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> bootstrap_daemon::query_height() {
  if (!ensure_server()) return std::nullopt;
  COMMAND_RPC_GET_INFO::request req;
  COMMAND_RPC_GET_INFO::response res;
  const bool ok = bootstrap_invoke::invoke_http_json(*m_http, "/getinfo", req, res, CALL_TIMEOUT);
  if (!report_call_result(ok, res.status) || res.status != "OK") return std::nullopt;
  return std::make_pair(res.height, res.target_height);
}

bool bootstrap_daemon::ensure_server() {
  // Fixed mode: the client connects at the call, so the connection is not
  // probed here (a probe costs three system calls on every forward).
  if (!m_selector) return true;
  if (m_http->is_connected()) return true;
  std::optional<bootstrap_node::node_info> node;
  {
    lattis::scoped_lock lock(m_selector_lock);
    node = m_selector->next_node();
  }
  if (!node) return false;
  return set_server(node->address, node->credentials);
}

bool bootstrap_daemon::report_call_result(bool success, const std::string& status) {
  const bool failed = !success || status == PAYMENT_REQUIRED;
  if (failed && m_selector) {
    const std::string current = address();
    m_http->disconnect();
    lattis::scoped_lock lock(m_selector_lock);
    m_selector->report_result(current, false);
  }
  return success;
}

}  // namespace nodara
