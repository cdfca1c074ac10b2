// An outgoing peer connection through a zone's SOCKS proxy: the node connects
// to the proxy, asks it to connect onwards to the peer, and keeps the socket
// to the proxy as the peer connection. Peers of a proxied zone are never
// dialled directly, so a transaction sent through Tor never leaves in the
// clear.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "net/parse_proxy.h"
#include "net/network_address.h"

namespace nodetool {

// A proxy that accepted the TCP connection has this long to finish the
// exchange.
constexpr std::chrono::seconds SOCKS_CONNECT_TIMEOUT{45};
// How often a waiting caller looks at the stop flag.
constexpr std::chrono::milliseconds SOCKS_STOP_CHECK{500};

// What one connection attempt through a proxy came to.
struct socks_attempt {
  // The socket connected through the proxy to the peer; none when the
  // attempt failed.
  std::optional<boost::asio::ip::tcp::socket> socket;
  // The proxy replied to the connect request, whatever it said of the peer.
  bool proxy_answered = false;
  // Why the proxy itself could not be used, as "<proxy address>: <reason>"
  // (nothing listening at its address, its login refused, no SOCKS server
  // there): the node's own setting, not the peer. Empty otherwise, also when
  // the attempt ended before the proxy said anything (refused before any
  // I/O, timed out, stopped).
  std::string proxy_failure;
};

// The attempt to connect through `proxy` to `remote`, its socket made a
// socket of `io`; no socket when the address cannot go through this proxy,
// the exchange fails or times out, or `stop` is set. The exchange runs on
// the calling thread, which it blocks until it ends; `io` need not be
// running. A failure of the proxy itself is said at the default log rules,
// at most once a minute; one the proxy reports of the peer only at the
// network's own. `settled`, when given, learns why the proxy could not be
// used (empty when it answered) before any line about it is said, so that
// whoever reads the line finds the caller's state telling the same.
using socks_settled = std::function<void(const std::string& proxy_failure)>;
socks_attempt socks_connect_internal(const std::atomic<bool>& stop, boost::asio::io_context& io,
                                     const net::socks::endpoint& proxy,
                                     const lattis::net_utils::network_address& remote,
                                     const socks_settled& settled = {});

}  // namespace nodetool
