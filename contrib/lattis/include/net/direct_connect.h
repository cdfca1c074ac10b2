// The default connector of the blocking client: it turns a host text and a port
// text into a connected TCP socket within the caller's deadline.
//
// The name is resolved at once through resolve_host (IPv4 first, IPv6 when
// IPv4 has no answer); the
// connect and a wait on the caller's timer are then started on the timer's
// event loop. Whichever finishes first decides: a connect delivers its socket
// or its error through the future; an expired timer closes the socket, so the
// pending connect ends with the operation-aborted error. The caller sets the
// timer's deadline before the call, runs the loop until the future is ready,
// and cancels the timer afterwards; this call neither sets nor cancels it.
#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/future.hpp>

#include "clock_seam_timer.h"

namespace lattis {
namespace net_utils {

struct direct_connect {
  // Resolution failures are raised from the call (boost::system::system_error);
  // connect failures and the timeout arrive through the future.
  boost::unique_future<boost::asio::ip::tcp::socket> operator()(const std::string& addr, const std::string& port,
                                                                 lattis::steady_timer& timeout) const;
};

}  // namespace net_utils
}  // namespace lattis
