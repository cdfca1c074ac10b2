// Peer addresses and entries for the peer-list tests, written as text.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <boost/asio/ip/address_v6.hpp>

#include "net/network_address.h"
#include "p2p/peerlist_types.h"
#include "string_tools.h"

namespace p2p_test {

inline lattis::net_utils::network_address ipv4(const std::string& host, std::uint16_t port) {
  std::uint32_t ip = 0;
  if (!lattis::string_tools::ipv4_string_to_int(host, ip)) throw std::invalid_argument("not an IPv4 address: " + host);
  return lattis::net_utils::ipv4_network_address(ip, port);
}

// The text is the bare address, without brackets or port; make_address_v6 throws
// boost::system::system_error when it can't read it.
inline lattis::net_utils::network_address ipv6(const std::string& text, std::uint16_t port) {
  return lattis::net_utils::ipv6_network_address(boost::asio::ip::make_address_v6(text), port);
}

inline const std::string TOR_HOST = "vww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd.onion";
inline const std::string I2P_HOST = "ukeu3k5oycgaauneqgtnvselmt4yemvoilkln7jpvamvfx7dnkdq.b32.i2p";
// The hidden services that the anonymity zones' tests give their nodes.
inline const std::string ONION = "klzcmzngbqjnfciylwkq52ebgyerm33lce6rpdlmb7jzah7shgqxjeqd.onion";
inline const std::string I2P = "y6ghkevg3uhc5gfpaklolghdjljoz3sxygwfvi4ng5q4ocw2wbpa.b32.i2p";

// `last_seen` comes before `id`, and both are integers, so swapped arguments still compile:
// entry(adr, 5, 9) was seen at 5 and has id 9. Fields not set here keep the defaults of
// peerlist_entry.
inline nodetool::peerlist_entry entry(const lattis::net_utils::network_address& adr, std::int64_t last_seen = 0,
                                      nodetool::peerid_type id = 0) {
  nodetool::peerlist_entry e;
  e.adr = adr;
  e.id = id;
  e.last_seen = last_seen;
  return e;
}

}  // namespace p2p_test
