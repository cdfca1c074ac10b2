// Address texts that reach the node (options, seed lists, ban requests, DNS
// block lists, proxy settings) turned into typed values. Nothing here
// resolves host names: a text that is neither an IP literal nor a Tor or I2P
// name is refused with error::unsupported_address, and the caller may then
// resolve it itself. No function throws on bad input.
//
// The texts that become the TCP endpoints the node dials (a proxy) are read
// in net/parse_proxy.h, apart from the transport-free values here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/utility/string_ref.hpp>

#include "common/expect.h"
#include "net/error.h"
#include "net/network_address.h"

namespace net {

// Cuts "host:port", "[v6]:port" or a bare IPv6 literal into host and port
// texts. `port` is assigned only when the text carries a port part, so pass
// it empty (or holding the caller's default).
void get_network_address_host_and_port(const std::string& address, std::string& host, std::string& port);

// An IPv4, IPv6 (with an optional "%scope"), Tor or I2P address, taking
// `default_port` when the text names none. Errors: invalid_host,
// invalid_port, unsupported_address, and those of the Tor and I2P makers.
expect<lattis::net_utils::network_address> parse_network_address(boost::string_ref address,
                                                                 std::uint16_t default_port);

// "a.b.c.d/n" with n up to 32, the address kept as written; with
// allow_implicit_32 a bare address is a /32. Errors: invalid_netmask,
// invalid_host.
expect<lattis::net_utils::ipv4_network_subnet> parse_ipv4_subnet(boost::string_ref address, bool allow_implicit_32);

// The pieces of "[scheme://][user[:password]@]address[/anything]", user and
// password percent-decoded.
struct proxy_url_parts {
  std::string scheme;
  std::string username;
  std::string password;
  std::string address;
};

// Replaces each "%XY" (two hexadecimal digits, either case) with its byte; a
// decoded "%" is not decoded again. False on a "%" without two hexadecimal
// digits after it.
bool percent_decode(std::string& text);

// Nothing when the user or password holds a bad escape.
std::optional<proxy_url_parts> split_proxy_url(boost::string_ref text);

namespace socks {

// The SOCKS variants; the numbers are the client's own.
enum class version : std::uint8_t {
  socks4 = 0,       // IPv4 targets only, no credentials
  socks4a = 1,      // host-name targets; the default
  socks4a_tor = 2,  // 4a with Tor's name-resolution extension; never parsed
  socks5 = 3,       // the only variant with credentials
};

}  // namespace socks
}  // namespace net
