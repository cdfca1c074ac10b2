// The default connector of the blocking client: it turns a host text and a port
// text into a connected TCP socket within the caller's deadline.
//
// The name is resolved at once (IPv4 first, IPv6 when IPv4 has no answer); the
// connect and a wait on the caller's timer are then started on the timer's
// event loop. Whichever finishes first decides: a connect delivers its socket
// or its error through the future; an expired timer closes the socket, so the
// pending connect ends with the operation-aborted error. The caller sets the
// timer's deadline before the call, runs the loop until the future is ready,
// and cancels the timer afterwards; this call neither sets nor cancels it.
#pragma once

#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/future.hpp>

namespace lattis {
namespace net_utils {

struct direct_connect {
  // Resolution failures are raised from the call (boost::system::system_error);
  // connect failures and the timeout arrive through the future.
  boost::unique_future<boost::asio::ip::tcp::socket> operator()(const std::string& addr, const std::string& port,
                                                                 boost::asio::steady_timer& timeout) const;
};

// One look-up of `host` and `port` in one address family, errors into `error`.
using direct_connect_resolve_function = std::vector<boost::asio::ip::tcp::endpoint> (*)(
    boost::asio::ip::tcp::resolver& resolver, const std::string& host, const std::string& port,
    const boost::asio::ip::tcp& family, boost::system::error_code& error);

// The system's look-up (the canonical-name flag set), what direct_connect uses
// unless a test replaces it.
std::vector<boost::asio::ip::tcp::endpoint> direct_connect_system_resolve(
    boost::asio::ip::tcp::resolver& resolver, const std::string& host, const std::string& port,
    const boost::asio::ip::tcp& family, boost::system::error_code& error);

// Test seam: replaces the look-up of every direct_connect while set; nullptr
// restores the system's.
void set_direct_connect_resolver_for_tests(direct_connect_resolve_function resolve);

}  // namespace net_utils
}  // namespace lattis
