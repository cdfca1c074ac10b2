#include "p2p/outbound_lack.h"

#include <sstream>

namespace nodetool {

outbound_lack judge_outbound_lack(const outbound_facts& facts) {
  // A proxy that failed is the trouble whatever peers are known: no peer of
  // the zone can be reached without it.
  if (!facts.proxy_failure.empty()) return outbound_lack::proxy_failed;
  if (facts.exclusive_peers != 0) {
    if (facts.exclusive_in_zone == 0) return outbound_lack::not_exclusive;
    return outbound_lack::no_answer;
  }
  return facts.known_peers == 0 ? outbound_lack::no_known_peer : outbound_lack::no_answer;
}

std::string describe_outbound_lack(lattis::net_utils::zone zone, std::size_t waiting, const outbound_facts& facts) {
  const char* const name = lattis::net_utils::zone_to_string(zone);
  std::ostringstream out;
  out << "No outgoing " << name << " connection: " << waiting
      << " transaction(s) of this node wait in the pool to be relayed, ";
  switch (judge_outbound_lack(facts)) {
    case outbound_lack::proxy_failed:
      out << "as the " << name << " proxy could not be used (" << facts.proxy_failure << ")";
      break;
    case outbound_lack::not_exclusive:
      out << "as --add-exclusive-node names no " << name << " peer and no other peer is dialled";
      break;
    case outbound_lack::no_known_peer:
      out << "as no " << name << " peer is known (--add-peer, --add-priority-node or --add-exclusive-node gives one)";
      break;
    case outbound_lack::no_answer:
      out << "as no " << name << " peer has taken a connection through the proxy yet";
      break;
  }
  return out.str();
}

}  // namespace nodetool
