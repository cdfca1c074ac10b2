// What the TCP connection and server templates share that does not depend on
// their protocol handler: the connection types and statuses, the filter and
// limit a server consults for each new peer (net/connection_filter.h), the
// timeouts (behind a seam that tests can shorten), the one clock every
// connection deadline is read from, and small parsers and helpers of the
// listening and connecting sides.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "net/connection_filter.h"
#include "net/network_address.h"

namespace lattis {
namespace net_utils {

// Given by a server to every connection it makes.
enum class connection_type : std::uint32_t { NET = 0, RPC = 1, P2P = 2 };

enum class connection_status : std::uint32_t {
  not_started = 0,  // constructed; start has not succeeded
  running = 1,      // reading, writing, accepting sends
  closing = 2,      // graceful close: waiting for pending work, then TLS shutdown or socket close
  terminating = 3,  // hard termination: waiting for pending work, then socket close
  closed = 4,       // socket closed (or never connected), nothing pending
};

// Every duration a connection or server waits for by itself. Production uses
// the defaults; tests shrink them through connection_timeouts_scope.
struct connection_timeouts {
  std::chrono::milliseconds start_local{1200000};   // first deadline, loopback or local peer
  std::chrono::milliseconds start_remote{10000};    // first deadline, other peer
  std::chrono::milliseconds idle_local{1800000};    // after a write, loopback or local peer
  std::chrono::milliseconds idle_remote{300000};    // after a write, other peer
  std::chrono::nanoseconds per_byte_read{200000};   // deadline moved out per byte received (0.2 ms)
  std::chrono::milliseconds shutdown_wait{5000};    // close(true) waits this long at most
  std::chrono::milliseconds queue_wait_min{5000};   // a sender of a full NET/RPC queue waits
  std::chrono::milliseconds queue_wait_max{6000};   // uniformly between these two
};

// The timeouts in force.
connection_timeouts current_connection_timeouts();

// Test seam: replaces the timeouts while it lives. One scope at a time, made
// before the connections that are to see it.
class connection_timeouts_scope {
 public:
  explicit connection_timeouts_scope(const connection_timeouts& timeouts);
  ~connection_timeouts_scope();
  connection_timeouts_scope(const connection_timeouts_scope&) = delete;
  connection_timeouts_scope& operator=(const connection_timeouts_scope&) = delete;
};

// The clock of connection deadlines, outgoing connect deadlines and idle
// timers: monotonic, so setting the system time moves none of them.
std::chrono::steady_clock::time_point connection_clock_now();

// now + span, held within the clock's range.
std::chrono::steady_clock::time_point saturating_deadline(std::chrono::steady_clock::time_point now,
                                                          std::chrono::steady_clock::duration span);

// A fresh uniform draw between the two queue waits, both ends included.
std::chrono::milliseconds send_wait_time();

// A listening port as text: empty is 0; otherwise decimal digits only, within
// 32 bits. No check against 65535 here: the bind refuses what does not fit.
bool parse_port_text(const std::string& text, std::uint32_t& port);

// The address of a socket's peer as the connection records it: IPv4 for an
// IPv4 endpoint, IPv6 (bytes and scope id) otherwise.
network_address address_from_endpoint(const boost::asio::ip::tcp::endpoint& endpoint);

// "" , "0" and "0.0.0.0" ask for no explicit bind of an outgoing socket.
bool bind_address_requested(const std::string& bind_ip);

// Opens nothing: binds an open socket to `bind_ip` when an explicit bind is
// asked, its port left to the connect (IP_BIND_ADDRESS_NO_PORT where the
// system has it, else port 0 at once). Throws boost::system::system_error for text that is no
// address; a bind error is logged ("Error binding to "), the socket closed,
// and false returned.
bool bind_outgoing_socket(boost::asio::ip::tcp::socket& socket, const std::string& bind_ip);

// The SSL mode as a log text: "disabled", "enabled", "autodetection" or "unknown".
const char* ssl_support_text(int mode);

}  // namespace net_utils
}  // namespace lattis

namespace lattis {
namespace net_utils {

// Names the calling thread in log lines and, cut to 15 characters, for the system.
void set_server_thread_name(const std::string& name);

}  // namespace net_utils
}  // namespace lattis
