// How the network stack turns a host text and a port text into addresses:
// one look-up in one address family. Outgoing connections, of the blocking
// client and of the TCP server alike, resolve through resolve_host only, so
// that a test can answer look-ups itself (a name that does not resolve, a
// host with IPv6 addresses alone) without asking the system's DNS. In
// production it is the system's resolver.
#pragma once

#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace lattis {
namespace net_utils {

// One look-up of `host` and `port` in `family`; errors go into `error`.
using resolve_function = std::vector<boost::asio::ip::tcp::endpoint> (*)(
    boost::asio::ip::tcp::resolver& resolver, const std::string& host, const std::string& port,
    const boost::asio::ip::tcp& family, boost::system::error_code& error);

// The look-up every outgoing connection uses: the system's, unless a test
// replaced it.
std::vector<boost::asio::ip::tcp::endpoint> resolve_host(boost::asio::ip::tcp::resolver& resolver,
                                                         const std::string& host, const std::string& port,
                                                         const boost::asio::ip::tcp& family,
                                                         boost::system::error_code& error);

// The system's look-up, with the canonical-name flag set.
std::vector<boost::asio::ip::tcp::endpoint> system_resolve_host(boost::asio::ip::tcp::resolver& resolver,
                                                                const std::string& host, const std::string& port,
                                                                const boost::asio::ip::tcp& family,
                                                                boost::system::error_code& error);

// Test seam: replaces every look-up while set; nullptr restores the system's.
void set_host_resolver_for_tests(resolve_function resolve);

}  // namespace net_utils
}  // namespace lattis
