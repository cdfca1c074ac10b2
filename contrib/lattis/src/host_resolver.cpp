/*
 * Resolves host names to TCP endpoints through a replaceable function: resolve_host calls the one
 * installed for tests, or the system's resolver when none is set.
 */
#include "net/host_resolver.h"

#include <atomic>

namespace lattis {
namespace net_utils {

namespace {

using boost::asio::ip::tcp;

std::atomic<resolve_function> g_test_resolve{nullptr};

}  // namespace

std::vector<tcp::endpoint> resolve_host(tcp::resolver& resolver, const std::string& host, const std::string& port,
                                        const tcp& family, boost::system::error_code& error) {
  // Loaded once, so the null check and the call see the same pointer even if another thread
  // changes it.
  const resolve_function replaced = g_test_resolve.load();
  return (replaced ? replaced : system_resolve_host)(resolver, host, port, family, error);
}

std::vector<tcp::endpoint> system_resolve_host(tcp::resolver& resolver, const std::string& host,
                                               const std::string& port, const tcp& family,
                                               boost::system::error_code& error) {
  std::vector<tcp::endpoint> endpoints;
  // The family limits the answers to IPv4 or IPv6. A failure is reported through error, with an
  // empty list.
  const auto results = resolver.resolve(family, host, port, tcp::resolver::canonical_name, error);
  if (error) return endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  return endpoints;
}

void set_host_resolver_for_tests(resolve_function resolve) { g_test_resolve.store(resolve); }

}  // namespace net_utils
}  // namespace lattis
