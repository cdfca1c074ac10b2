// Address texts that become the TCP endpoints the node dials: a plain IP
// endpoint, and a SOCKS proxy with its credentials and variant. The same
// rules as net/parse.h, whose address values they build on.
#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/utility/string_ref.hpp>

#include "common/expect.h"
#include "net/parse.h"

namespace net {

// An IPv4 or IPv6 literal with a non-zero port. Errors: those of
// parse_network_address, unsupported_address for Tor and I2P names,
// invalid_port for a port that is 0 or missing.
expect<boost::asio::ip::tcp::endpoint> get_tcp_endpoint(boost::string_ref address);

namespace socks {

// A proxy: its TCP endpoint, credentials and variant.
struct endpoint {
  endpoint() : address(boost::asio::ip::address_v4::any(), 0), version(version::socks4a) {}
  explicit endpoint(const boost::asio::ip::tcp::endpoint& proxy) : address(proxy), version(version::socks4a) {}

  boost::asio::ip::tcp::endpoint address;
  std::string username;
  std::string password;
  socks::version version;
};

// "[socks|socks4|socks4a|socks5://][user[:password]@]ip:port[/...]". The
// proxy must be an IP literal with a non-zero port; credentials only with
// socks5. Errors: invalid_encoding, those of get_tcp_endpoint,
// invalid_scheme, unexpected_credentials.
expect<endpoint> parse_proxy_endpoint(boost::string_ref text);

}  // namespace socks
}  // namespace net
