// A test's own answers to host look-ups (the network stack's resolver seam).
#pragma once

#include <map>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "net/host_resolver.h"

namespace tcp_test {

using boost::asio::ip::tcp;

// Answers look-ups from a table while a scope lives, and records every
// look-up it was asked (family and host) so tests can see which were made.
// Hosts missing from the table go to the system's resolver.
class resolver_scope {
 public:
  struct answer {
    std::vector<tcp::endpoint> endpoints;
    boost::system::error_code error;
  };

  resolver_scope() {
    s_self = this;
    lattis::net_utils::set_host_resolver_for_tests(resolve);
  }
  ~resolver_scope() {
    lattis::net_utils::set_host_resolver_for_tests(nullptr);
    s_self = nullptr;
  }
  resolver_scope(const resolver_scope&) = delete;
  resolver_scope& operator=(const resolver_scope&) = delete;

  void set(const std::string& host, bool ipv6, answer a) { (ipv6 ? m_v6 : m_v4)[host] = std::move(a); }
  const std::vector<std::string>& asked() const { return m_asked; }

 private:
  static std::vector<tcp::endpoint> resolve(tcp::resolver& resolver, const std::string& host,
                                            const std::string& port, const tcp& family,
                                            boost::system::error_code& error) {
    const bool ipv6 = family == tcp::v6();
    s_self->m_asked.push_back((ipv6 ? "v6 " : "v4 ") + host);
    const auto& table = ipv6 ? s_self->m_v6 : s_self->m_v4;
    const auto found = table.find(host);
    if (found == table.end())
      return lattis::net_utils::system_resolve_host(resolver, host, port, family, error);
    error = found->second.error;
    return found->second.endpoints;
  }

  inline static resolver_scope* s_self = nullptr;
  std::map<std::string, answer> m_v4, m_v6;
  std::vector<std::string> m_asked;
};

}  // namespace tcp_test
