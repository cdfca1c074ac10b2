#include "net/parse.h"

#include <arpa/inet.h>

#include <boost/asio/ip/address_v6.hpp>

#include "hex.h"
#include "net/i2p_address.h"
#include "net/parse_proxy.h"
#include "net/text_rules.h"
#include "net/tor_address.h"
#include "string_tools.h"

namespace net {
namespace {

using lattis::net_utils::ipv4_network_address;
using lattis::net_utils::ipv4_network_subnet;
using lattis::net_utils::ipv6_network_address;
using lattis::net_utils::network_address;

// As the C library reads dotted IPv4 text (one to four parts, each decimal,
// octal or hexadecimal); 255.255.255.255 is its failure value and refused.
bool parse_ipv4(boost::string_ref text, std::uint32_t& ip) {
  return lattis::string_tools::ipv4_string_to_int(std::string(text.begin(), text.end()), ip);
}

std::pair<boost::string_ref, boost::string_ref> split_at_first(boost::string_ref text, char separator) {
  const std::size_t at = text.find(separator);
  if (at == boost::string_ref::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at + 1)};
}

// "scheme://rest", or no scheme and all of it the rest. The scheme ends at
// the first "/" or ":".
std::pair<boost::string_ref, boost::string_ref> split_scheme_and_authority(boost::string_ref text) {
  const std::size_t end = text.find_first_of("/:");
  if (end != boost::string_ref::npos && text.substr(end).starts_with("://"))
    return {text.substr(0, end), text.substr(end + 3)};
  return {{}, text};
}

}  // namespace

void get_network_address_host_and_port(const std::string& address, std::string& host, std::string& port) {
  const std::size_t bracket = address.rfind(']');
  if (bracket != std::string::npos) {
    // "[v6]" or "[v6]:port": the first character is dropped whatever it is.
    host = bracket == 0 ? std::string() : address.substr(1, bracket - 1);
    if (host.size() + 2 < address.size()) {
      const std::size_t colon = address.rfind(':');
      port = colon == std::string::npos ? std::string() : address.substr(colon + 1);
    }
    return;
  }
  const std::size_t first_colon = address.find(':');
  if (first_colon != std::string::npos && address.find(':', first_colon + 1) != std::string::npos) {
    host = address;  // a bare IPv6 literal carries no port
    return;
  }
  const std::size_t colon = address.rfind(':');
  host = address.substr(0, colon);
  if (colon != std::string::npos) port = address.substr(colon + 1);
}

expect<network_address> parse_network_address(boost::string_ref address, std::uint16_t default_port) {
  std::string host_text;
  std::string port_text;
  get_network_address_host_and_port(std::string(address.begin(), address.end()), host_text, port_text);
  const boost::string_ref host = host_text;
  if (host.empty()) return error::invalid_host;

  // Anonymity-network names go whole, port part included, to their makers.
  if (host.ends_with(".onion")) {
    expect<tor_address> tor = tor_address::make(address, default_port);
    if (!tor) return tor.error();
    return network_address(*tor);
  }
  if (host.ends_with(".i2p")) {
    expect<i2p_address> i2p = i2p_address::make(address);
    if (!i2p) return i2p.error();
    return network_address(*i2p);
  }

  boost::system::error_code not_v6;
  const boost::asio::ip::address_v6 v6 = boost::asio::ip::make_address_v6(host_text, not_v6);

  // The port is checked before the host is read as IPv4, so a bad port is
  // reported even when the host is bad too.
  std::uint16_t port = default_port;
  if (!port_text.empty() && !parse_port(port_text, port)) return error::invalid_port;

  if (not_v6) {
    std::uint32_t ip = 0;
    if (!parse_ipv4(host, ip)) return error::unsupported_address;
    return network_address(ipv4_network_address{ip, port});
  }
  return network_address(ipv6_network_address{v6, port});
}

expect<ipv4_network_subnet> parse_ipv4_subnet(boost::string_ref address, bool allow_implicit_32) {
  std::uint8_t mask = 32;
  boost::string_ref host = address;
  const std::size_t slash = address.find('/');
  if (slash != boost::string_ref::npos) {
    const boost::string_ref mask_text = address.substr(slash + 1);
    if (mask_text.empty()) return error::invalid_netmask;
    unsigned value = 0;
    for (const char c : mask_text) {
      if (c < '0' || c > '9') return error::invalid_netmask;
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 32) return error::invalid_netmask;
    }
    mask = static_cast<std::uint8_t>(value);
    host = address.substr(0, slash);
  } else if (!allow_implicit_32) {
    return error::invalid_netmask;
  }
  std::uint32_t ip = 0;
  if (!parse_ipv4(host, ip)) return error::invalid_host;
  return ipv4_network_subnet{ip, mask};
}

expect<boost::asio::ip::tcp::endpoint> get_tcp_endpoint(boost::string_ref address) {
  expect<network_address> parsed = parse_network_address(address, 0);
  if (!parsed) return parsed.error();
  boost::asio::ip::tcp::endpoint result;
  switch (parsed->get_type_id()) {
    case ipv4_network_address::get_type_id():
      result = {boost::asio::ip::address_v4(ntohl(parsed->as<ipv4_network_address>().ip())), 0};
      break;
    case ipv6_network_address::get_type_id():
      result = {parsed->as<ipv6_network_address>().ip(), 0};
      break;
    default:
      return error::unsupported_address;
  }
  if (parsed->port() == 0) return error::invalid_port;
  result.port(parsed->port());
  return result;
}

bool percent_decode(std::string& text) {
  std::size_t at = 0;
  while ((at = text.find('%', at)) != std::string::npos) {
    if (text.size() - at < 3) return false;
    const int high = lattis::hex::try_digit_value(text[at + 1]);
    const int low = lattis::hex::try_digit_value(text[at + 2]);
    if (high < 0 || low < 0) return false;
    text.replace(at, 3, 1, static_cast<char>(high * 16 + low));
    ++at;
  }
  return true;
}

std::optional<proxy_url_parts> split_proxy_url(boost::string_ref text) {
  const auto scheme_and_rest = split_scheme_and_authority(text);
  const boost::string_ref authority = split_at_first(scheme_and_rest.second, '/').first;

  proxy_url_parts parts;
  parts.scheme.assign(scheme_and_rest.first.begin(), scheme_and_rest.first.end());
  boost::string_ref userinfo;
  boost::string_ref address = authority;
  const std::size_t at = authority.find('@');
  if (at != boost::string_ref::npos) {
    userinfo = authority.substr(0, at);
    address = authority.substr(at + 1);
  }
  const auto credentials = split_at_first(userinfo, ':');
  parts.username.assign(credentials.first.begin(), credentials.first.end());
  parts.password.assign(credentials.second.begin(), credentials.second.end());
  parts.address.assign(address.begin(), address.end());
  if (!percent_decode(parts.username) || !percent_decode(parts.password)) return std::nullopt;
  return parts;
}

namespace socks {

expect<endpoint> parse_proxy_endpoint(boost::string_ref text) {
  const std::optional<proxy_url_parts> parts = split_proxy_url(text);
  if (!parts) return error::invalid_encoding;

  expect<boost::asio::ip::tcp::endpoint> proxy = get_tcp_endpoint(parts->address);
  if (!proxy) return proxy.error();

  version chosen;
  if (parts->scheme.empty() || parts->scheme == "socks" || parts->scheme == "socks4a")
    chosen = version::socks4a;
  else if (parts->scheme == "socks4")
    chosen = version::socks4;
  else if (parts->scheme == "socks5")
    chosen = version::socks5;
  else
    return error::invalid_scheme;

  if (chosen != version::socks5 && (!parts->username.empty() || !parts->password.empty()))
    return error::unexpected_credentials;

  endpoint result{*proxy};
  result.username = parts->username;
  result.password = parts->password;
  result.version = chosen;
  return result;
}

}  // namespace socks
}  // namespace net
