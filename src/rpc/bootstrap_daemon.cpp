// The bootstrap daemon's client over the node's HTTP client, which reaches
// the remote node directly or through the SOCKS proxy given. The one file of
// the forwarding that compiles the transport.
#include "rpc/bootstrap_daemon.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "checked_mutex.h"
#include "log/escape_for_log.h"
#include "log/misc_log_ex.h"
#include "net/abstract_http_client.h"
#include "net/http_url.h"
#include "net/parse_proxy.h"
#include "net/proxied_http_client.h"
#include "storages/http_abstract_invoke.h"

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

namespace {

// TLS towards a bootstrap daemon at `address`: detected, with the server
// checked against the system's authorities. An address that asks for
// "https" gets TLS only, so a server that fails the check is refused instead
// of being used unchecked (or in plain text).
lattis::net_utils::ssl_options_t bootstrap_tls_options(const std::string& address) {
  lattis::net_utils::http::url_content parsed;
  const bool https = lattis::net_utils::parse_url(address, parsed) && parsed.scheme == "https";
  return lattis::net_utils::http::ssl_options_for(https ? lattis::net_utils::ssl_support_t::enabled
                                                        : lattis::net_utils::ssl_support_t::autodetect);
}

class bootstrap_daemon final : public i_bootstrap_daemon {
 public:
  // The whole of one exchange with the remote node.
  static constexpr std::chrono::milliseconds CALL_TIMEOUT{15000};
  static constexpr const char* LOG_CATEGORY = "daemon.rpc.bootstrap_daemon";

  bootstrap_daemon(std::unique_ptr<bootstrap_node::selector> selector, const std::string& proxy);
  bootstrap_daemon(const std::string& address, const std::optional<lattis::net_utils::http::login>& credentials,
                   const std::string& proxy);
  bootstrap_daemon(const bootstrap_daemon&) = delete;
  bootstrap_daemon& operator=(const bootstrap_daemon&) = delete;

  std::string address() override;
  bool ensure_server() override;
  const std::string* exchange(std::string_view path, std::string_view body, request_body kind) override;
  bool report_call_result(bool success, const std::string& status) override;

 private:
  void set_proxy(const std::string& proxy);
  bool set_server(const std::string& address, const std::optional<lattis::net_utils::http::login>& credentials);

  net::http::client m_http;  // locks itself, for a whole exchange
  lattis::checked_mutex m_address_lock;
  std::string m_address LATTIS_GUARDED_BY(m_address_lock);
  lattis::checked_mutex m_selector_lock;
  // Null in fixed mode; set at construction, every call into it under its lock.
  const std::unique_ptr<bootstrap_node::selector> m_selector LATTIS_PT_GUARDED_BY(m_selector_lock);
};

bootstrap_daemon::bootstrap_daemon(std::unique_ptr<bootstrap_node::selector> selector, const std::string& proxy)
    : m_selector(std::move(selector)) {
  set_proxy(proxy);
}

bootstrap_daemon::bootstrap_daemon(const std::string& address,
                                   const std::optional<lattis::net_utils::http::login>& credentials,
                                   const std::string& proxy) {
  set_proxy(proxy);
  if (!set_server(address, credentials))
    throw std::runtime_error("invalid bootstrap daemon address or credentials");
}

void bootstrap_daemon::set_proxy(const std::string& proxy) {
  if (!proxy.empty() && !net::get_tcp_endpoint(proxy)) throw std::runtime_error("invalid proxy address format");
  if (!m_http.set_proxy(proxy)) throw std::runtime_error("failed to set proxy address");
  // A remote node that trickles its answer must not hold the forward, and
  // every forward waiting behind it, beyond one call's time.
  m_http.set_response_limits(lattis::net_utils::http::http_simple_client::DEFAULT_MAX_BODY, CALL_TIMEOUT);
}

bool bootstrap_daemon::set_server(const std::string& address,
                                  const std::optional<lattis::net_utils::http::login>& credentials) {
  const bool ok = m_http.set_server(address, credentials, bootstrap_tls_options(address));
  {
    lattis::scoped_lock lock(m_address_lock);
    m_address = ok ? m_http.server_address() : std::string();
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

bool bootstrap_daemon::ensure_server() {
  // Fixed mode: the client connects at the call, so the connection is not
  // probed here (a probe costs three system calls on every forward).
  if (!m_selector) return true;
  if (m_http.is_connected()) return true;
  std::optional<bootstrap_node::node_info> node;
  {
    lattis::scoped_lock lock(m_selector_lock);
    node = m_selector->next_node();
  }
  if (!node) return false;
  return set_server(node->address, node->credentials);
}

const std::string* bootstrap_daemon::exchange(std::string_view path, std::string_view body, request_body kind) {
  lattis::net_utils::http::fields_list fields;
  if (kind == request_body::json) fields.emplace_back("Content-Type", lattis::net_utils::INVOKE_JSON_CONTENT_TYPE);
  const lattis::net_utils::http::http_response_info* reply =
      lattis::net_utils::invoke_exchange(m_http, path, body, CALL_TIMEOUT, "POST", fields);
  return reply == nullptr ? nullptr : &reply->m_body;
}

bool bootstrap_daemon::report_call_result(bool success, const std::string& status) {
  const bool failed = !success || status == PAYMENT_REQUIRED;
  if (failed && m_selector) {
    const std::string current = address();
    m_http.disconnect();
    lattis::scoped_lock lock(m_selector_lock);
    m_selector->report_result(current, false);
  }
  return success;
}

}  // namespace

std::unique_ptr<i_bootstrap_daemon> make_bootstrap_daemon(std::unique_ptr<bootstrap_node::selector> selector,
                                                          const std::string& proxy) {
  return std::make_unique<bootstrap_daemon>(std::move(selector), proxy);
}

std::unique_ptr<i_bootstrap_daemon> make_bootstrap_daemon(
    const std::string& address, const std::optional<lattis::net_utils::http::login>& credentials,
    const std::string& proxy) {
  return std::make_unique<bootstrap_daemon>(address, credentials, proxy);
}

}  // namespace nodara
