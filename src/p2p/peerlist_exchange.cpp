/*
 * Judges peer entries one at a time, then a received list as a whole. check_remote_peerlist tests
 * the length, lets sanitize_peerlist edit the caller's vector in place, and only then compares
 * zones. No state is kept between calls.
 */
#include "p2p/peerlist_exchange.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

#include <boost/asio/ip/address_v6.hpp>

#include "log/misc_log_ex.h"
#include "p2p/p2p_protocol_defs.h"

namespace nodetool {

namespace {

// Pruning seeds name one of 8 stripes: (log2 of 8) << 7, or-ed with the
// stripe number minus 1, so 384 (stripe 1) to 391 (stripe 8).
constexpr std::uint32_t MIN_PRUNING_SEED = (3u << 7) | 0u;
constexpr std::uint32_t MAX_PRUNING_SEED = (3u << 7) | 7u;

bool is_unusable_ipv4(std::uint32_t network_order, bool check_loopback_and_local) {
  const std::uint32_t host = ntohl(network_order);
  if (host == 0) return true;
  if ((host >> 28) == 0xe) return true;  // 224.0.0.0/4 multicast
  if (host == 0xffffffffu) return true;  // limited broadcast
  // is_unusable_peer_entry passes false because it has already made these two tests on the entry's
  // address; a mapped address has them made here.
  if (!check_loopback_and_local) return false;
  const lattis::net_utils::ipv4_network_address v4(network_order, 0);
  return v4.is_loopback() || v4.is_local();
}

bool is_unusable_ipv6(const boost::asio::ip::address_v6& address) {
  if (address.is_unspecified() || address.is_multicast()) return true;
  // An IPv4-mapped address is dialled as the IPv4 address it maps.
  if (address.is_v4_mapped()) {
    const auto bytes = address.to_bytes();
    std::uint32_t network_order;
    std::memcpy(&network_order, bytes.data() + 12, 4);
    return is_unusable_ipv4(network_order, true);
  }
  return false;
}

}  // namespace

bool is_unusable_peer_entry(const peerlist_entry& entry) {
  const lattis::net_utils::network_address& adr = entry.adr;
  if (adr.is_loopback() || adr.is_local()) return true;
  if (adr.get_type_id() == lattis::net_utils::ipv4_network_address::get_type_id()) {
    const auto& v4 = adr.as<lattis::net_utils::ipv4_network_address>();
    if (is_unusable_ipv4(v4.ip(), false)) return true;
    // Two zero ports also match, so an IPv4 entry with port 0 and no RPC port is dropped.
    if (v4.port() == entry.rpc_port) return true;
  } else if (adr.get_type_id() == lattis::net_utils::ipv6_network_address::get_type_id()) {
    if (is_unusable_ipv6(adr.as<lattis::net_utils::ipv6_network_address>().ip())) return true;
  }
  // 0 passes as no seed; otherwise 384 to 391 pass and 392 is refused.
  if (entry.pruning_seed != 0 && (entry.pruning_seed < MIN_PRUNING_SEED || entry.pruning_seed > MAX_PRUNING_SEED))
    return true;
  return false;
}

bool sanitize_peerlist(std::vector<peerlist_entry>& list) {
  for (std::size_t i = 0; i < list.size();) {
    if (is_unusable_peer_entry(list[i])) {
      MCDEBUG("net.p2p", "Ignoring " << list[i].adr.str());
      // The index stays put so that the entry moved in is tested too: with A unusable, [A, B, C]
      // becomes [C, B] and C comes next.
      list[i] = list.back();
      list.pop_back();
      continue;
    }
    list[i].last_seen = 0;
    ++i;
  }
  return true;
}

remote_peerlist_verdict check_remote_peerlist(std::vector<peerlist_entry>& list, lattis::net_utils::zone zone) {
  if (list.size() > P2P_DEFAULT_PEERS_IN_HANDSHAKE) return remote_peerlist_verdict::too_many;
  // Must precede the zone check, so that an entry dropped here cannot refuse the list. An empty
  // result is accepted.
  sanitize_peerlist(list);
  for (const peerlist_entry& e : list)
    if (e.adr.get_zone() != zone) return remote_peerlist_verdict::other_zone;
  return remote_peerlist_verdict::accepted;
}

}  // namespace nodetool
