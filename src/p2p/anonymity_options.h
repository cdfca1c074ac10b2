// The options that send this node's transactions into Tor or I2P
// ("tx-proxy") and accept peers through a hidden service
// ("anonymous-inbound"), turned into checked records. The first bad value
// logs why and refuses the whole option, so start-up fails instead of
// running with a proxy the user did not ask for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "common/command_line.h"
#include "net/parse_proxy.h"
#include "net/network_address.h"

namespace nodetool {

extern const command_line::arg_descriptor<std::vector<std::string>> arg_tx_proxy;
extern const command_line::arg_descriptor<std::vector<std::string>> arg_anonymous_inbound;

struct proxy {
  std::int64_t max_connections = -1;  // -1: the zone's default
  net::socks::endpoint address;
  lattis::net_utils::zone zone = lattis::net_utils::zone::invalid;
  bool noise = true;
};

struct anonymous_inbound {
  std::int64_t max_connections = -1;  // -1: no limit given
  std::string bind_ip;
  std::string bind_port;
  lattis::net_utils::network_address service_address;
  // What every peer that comes in through the service is known as: such
  // peers have no address of their own.
  lattis::net_utils::network_address unknown_remote;
};

// "" gives -1; decimal digits alone with a value from 1 to 2^32 - 1 give the
// value; anything else 0 (refused by the callers).
std::int64_t parse_max_connections(const std::string& text);

// Absent options give an empty list; the first bad value gives none.
std::optional<std::vector<proxy>> get_proxies(const boost::program_options::variables_map& vm);
std::optional<std::vector<anonymous_inbound>> get_anonymous_inbounds(const boost::program_options::variables_map& vm);

}  // namespace nodetool
