// An outgoing peer connection through a zone's SOCKS proxy: the node connects
// to the proxy, asks it to connect onwards to the peer, and keeps the socket
// to the proxy as the peer connection. Peers of a proxied zone are never
// dialled directly, so a transaction sent through Tor never leaves in the
// clear.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "net/parse.h"
#include "net/network_address.h"

namespace nodetool {

// A proxy that accepted the TCP connection has this long to finish the
// exchange.
constexpr std::chrono::seconds SOCKS_CONNECT_TIMEOUT{45};
// How often a waiting caller looks at the stop flag.
constexpr std::chrono::milliseconds SOCKS_STOP_CHECK{500};

// The socket connected through `proxy` to `remote`, made a socket of `io`,
// or none when the address cannot go through this proxy, the exchange fails
// or times out, or `stop` is set. The exchange runs on the calling thread,
// which it blocks until it ends; `io` need not be running.
std::optional<boost::asio::ip::tcp::socket> socks_connect_internal(const std::atomic<bool>& stop,
                                                                    boost::asio::io_context& io,
                                                                    const net::socks::endpoint& proxy,
                                                                    const lattis::net_utils::network_address& remote);

}  // namespace nodetool
