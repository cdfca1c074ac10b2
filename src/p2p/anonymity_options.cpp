#include "p2p/anonymity_options.h"

#include <limits>

#include "log/escape_for_log.h"
#include "log/misc_log_ex.h"
#include "net/i2p_address.h"
#include "net/tor_address.h"
#include "string_tools.h"

namespace nodetool {

const command_line::arg_descriptor<std::vector<std::string>> arg_tx_proxy = {
    "tx-proxy",
    "Send local txes through proxy: <network-type>,[socks5://[user:pass@]]<socks-ip:port>[,max_connections][,disable_"
    "noise] i.e. \"tor,127.0.0.1:9050,100,disable_noise\"",
    {}};
const command_line::arg_descriptor<std::vector<std::string>> arg_anonymous_inbound = {
    "anonymous-inbound", "<hidden-service-address>,<[bind-ip:]port>[,max_connections] i.e. \"x.onion,127.0.0.1:18083,100\"",
    {}};

namespace {

// Every field between single commas, empty ones kept.
std::vector<std::string> split_fields(const std::string& value) {
  std::vector<std::string> fields;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t comma = value.find(',', begin);
    fields.push_back(value.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
    if (comma == std::string::npos) return fields;
    begin = comma + 1;
  }
}

std::optional<proxy> parse_proxy(const std::string& value) {
  const std::string option = arg_tx_proxy.name;
  const std::vector<std::string> fields = split_fields(value);
  if (fields[0].empty()) {
    MCERROR("net.p2p.state", "No network type for --" << option);
    return std::nullopt;
  }
  if (fields.size() < 2 || fields[1].empty()) {
    MCERROR("net.p2p.state", "No ip:port given for --" << option);
    return std::nullopt;
  }
  proxy out;
  for (std::size_t i = 2; i < fields.size() && i < 4; ++i) {
    if (fields[i] == "disable_noise") {
      out.noise = false;
      continue;
    }
    out.max_connections = parse_max_connections(fields[i]);
    if (out.max_connections == 0) {
      MCERROR("net.p2p.state", "Invalid max connections given to --" << option);
      return std::nullopt;
    }
  }
  if (fields.size() > 4) {
    MCERROR("net.p2p.state", "Too many ',' characters given to --" << option);
    return std::nullopt;
  }
  out.zone = lattis::net_utils::zone_from_string(fields[0]);
  if (out.zone != lattis::net_utils::zone::tor && out.zone != lattis::net_utils::zone::i2p) {
    MCERROR("net.p2p.state", "Invalid network for --" << option);
    return std::nullopt;
  }
  const auto endpoint = net::socks::parse_proxy_endpoint(fields[1]);
  if (!endpoint) {
    MCERROR("net.p2p.state", "Invalid --" << option << " value: " << endpoint.error().message());
    return std::nullopt;
  }
  out.address = *endpoint;
  return out;
}

std::optional<anonymous_inbound> parse_inbound(const std::string& value) {
  const std::string option = arg_anonymous_inbound.name;
  const std::vector<std::string> fields = split_fields(value);
  if (fields[0].empty()) {
    MCERROR("net.p2p.state", "No inbound address for --" << option);
    return std::nullopt;
  }
  if (fields.size() < 2 || fields[1].empty()) {
    MCERROR("net.p2p.state", "No local ipv4:port given for --" << option);
    return std::nullopt;
  }
  const std::size_t colon = fields[1].find(':');
  if (colon == std::string::npos) {
    MCERROR("net.p2p.state", "No local port given for --" << option);
    return std::nullopt;
  }
  anonymous_inbound out;
  if (fields.size() > 2) {
    out.max_connections = parse_max_connections(fields[2]);
    if (out.max_connections == 0) {
      MCERROR("net.p2p.state", "Invalid max connections given to --" << option);
      return std::nullopt;
    }
  }
  const auto address = net::parse_network_address(fields[0], 0);
  if (!address) {
    MCERROR("net.p2p.state", "Invalid inbound address (" << lattis::escape_for_log(fields[0], 256) << ") for --"
                                                         << option << ": " << address.error().message());
    return std::nullopt;
  }
  switch (address->get_zone()) {
    case lattis::net_utils::zone::tor:
      out.unknown_remote = net::tor_address::unknown();
      break;
    case lattis::net_utils::zone::i2p:
      out.unknown_remote = net::i2p_address::unknown();
      break;
    default:
      MCERROR("net.p2p.state", "Invalid inbound address (" << lattis::escape_for_log(fields[0], 256) << ") for --"
                                                           << option << ": invalid type");
      return std::nullopt;
  }
  out.service_address = *address;
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  if (!lattis::string_tools::parse_ipv4_and_port(ip, port, fields[1])) {
    MCERROR("net.p2p.state", "Invalid ipv4:port given for --" << option);
    return std::nullopt;
  }
  out.bind_ip = fields[1].substr(0, colon);
  out.bind_port = fields[1].substr(colon + 1);
  return out;
}

template <typename T, typename Parse>
std::optional<std::vector<T>> parse_all(const std::vector<std::string>& values, Parse parse) {
  std::vector<T> out;
  for (const std::string& value : values) {
    auto parsed = parse(value);
    if (!parsed) return std::nullopt;
    out.push_back(std::move(*parsed));
  }
  return out;
}

}  // namespace

std::int64_t parse_max_connections(const std::string& text) {
  if (text.empty()) return -1;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return static_cast<std::int64_t>(value);
}

std::optional<std::vector<proxy>> get_proxies(const boost::program_options::variables_map& vm) {
  return parse_all<proxy>(command_line::get_arg(vm, arg_tx_proxy), parse_proxy);
}

std::optional<std::vector<anonymous_inbound>> get_anonymous_inbounds(const boost::program_options::variables_map& vm) {
  return parse_all<anonymous_inbound>(command_line::get_arg(vm, arg_anonymous_inbound), parse_inbound);
}

}  // namespace nodetool
