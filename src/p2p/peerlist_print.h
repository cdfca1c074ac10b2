// Texts the node prints about peers: ids, ages and whole peer lists.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "p2p/peerlist_types.h"

namespace nodetool {

// Sixteen lower-case hexadecimal digits (255 gives 00000000000000ff).
std::string peerid_to_string(peerid_type id);

// "d<days>.h<hours>.m<minutes>.s<seconds>", each part truncated toward zero,
// so a negative span gives negative parts: 62 gives d0.h0.m1.s2.
std::string format_time_span(std::int64_t seconds);

// One line per entry, in the vector's order: id, address, RPC port and
// credits per hash ("-" when 0), pruning seed in hexadecimal, and how long
// ago the peer was last seen ("never" for 0), measured from `now`.
std::string print_peerlist_to_string(const std::vector<peerlist_entry>& pl, std::time_t now);
// The same, measured from the node's clock.
std::string print_peerlist_to_string(const std::vector<peerlist_entry>& pl);

// One line of the connection listing: remote address ("<none>" without
// one), peer id, connection id as a UUID text, then INC or OUT.
std::string print_connection_line(const lattis::net_utils::network_address& remote, peerid_type peer_id,
                                  const boost::uuids::uuid& connection_id, bool incoming);

}  // namespace nodetool
