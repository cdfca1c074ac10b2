// Why a zone that was handed this node's own transactions has no outgoing
// connection to carry them. An anonymity zone sends them only over
// connections this node opened through the zone's proxy; without one they
// wait in the pool, and the operator is told what keeps the zone from
// having one.
#pragma once

#include <cstddef>
#include <string>

#include "net/network_address.h"

namespace nodetool {

enum class outbound_lack {
  proxy_failed,   // the proxy could not be used at the last attempt
  not_exclusive,  // --add-exclusive-node names peers, none of this zone, and no other peer is dialled
  no_known_peer,  // no peer of the zone to dial: none given, none heard of, no seed
  no_answer,      // peers are known and the proxy answers, but none has taken a connection yet
};

// What the node knows of a zone when its transactions find no outgoing
// connection.
struct outbound_facts {
  // Why the zone's proxy could not be used at its last attempt ("<address>:
  // <reason>"); empty when it answered, or was not tried yet.
  std::string proxy_failure;
  std::size_t exclusive_peers = 0;    // --add-exclusive-node addresses, of every zone
  std::size_t exclusive_in_zone = 0;  // those of this zone
  std::size_t known_peers = 0;        // this zone's listed, priority and seed peers
};

outbound_lack judge_outbound_lack(const outbound_facts& facts);

// The operator's line: the zone, how many transactions wait, and why.
std::string describe_outbound_lack(lattis::net_utils::zone zone, std::size_t waiting, const outbound_facts& facts);

}  // namespace nodetool
