// One outgoing connection: the zone's way out, directly or through its
// SOCKS proxy, the cache of hosts that failed lately, and the connect and
// handshake that turn an address into a white and anchor peer.

#include "p2p/net_node.h"

#include <algorithm>

#include "clock_seam.h"
#include "log/misc_log_ex.h"
#include "p2p/peerlist_print.h"
#include "p2p/socks_connect.h"

namespace nodetool {

namespace node_detail {

constexpr std::time_t P2P_FAILED_ADDR_FORGET_SECONDS = 3600;

}  // namespace node_detail

bool node_server::had_recent_connect_failure(const network_address& addr) {
  lattis::scoped_lock lock(m_conn_fails_cache_lock);
  const auto it = m_conn_fails_cache.find(addr.host_str());
  return it != m_conn_fails_cache.end() &&
         lattis::wall_time_t() - it->second <= node_detail::P2P_FAILED_ADDR_FORGET_SECONDS;
}

void node_server::note_connect_failure(const network_address& addr) {
  lattis::scoped_lock lock(m_conn_fails_cache_lock);
  m_conn_fails_cache[addr.host_str()] = lattis::wall_time_t();
}

bool node_server::is_priority_or_exclusive_peer(const network_address& addr) {
  const auto same = [&addr](const network_address& a) { return a.equal(addr); };
  return std::any_of(m_priority_peers.begin(), m_priority_peers.end(), same) ||
         std::any_of(m_exclusive_peers.begin(), m_exclusive_peers.end(), same);
}

bool node_server::public_connect(network_zone& z, const network_address& na, p2p_connection_context& out) {
  using namespace lattis::net_utils;
  if (na.get_type_id() != ipv4_network_address::get_type_id() &&
      na.get_type_id() != ipv6_network_address::get_type_id())
    return false;
  return z.m_net_server.connect(na.host_str(), std::to_string(na.port()), z.m_config.connection_timeout, out,
                                m_outgoing_bind_ip, ssl_support_t::disabled);
}

bool node_server::socks_connect(network_zone& z, const network_address& na, p2p_connection_context& out) {
  // The proxy's state is the zone's before the line about it is said: a
  // transaction that finds no connection right after reads the same reason.
  const auto settled = [&z](const std::string& proxy_failure) {
    lattis::scoped_lock lock(z.m_proxy_failure_lock);
    z.m_proxy_failure = proxy_failure;
  };
  socks_attempt attempt = socks_connect_internal(m_stop_signal_sent, z.m_net_server.get_io_context(),
                                                 *z.m_proxy_address, na, settled);
  if (!attempt.socket) return false;
  p2p_connection_context made{};
  // A socket that was not adopted closes with the optional holding it.
  if (!z.m_net_server.add_connection(made, std::move(*attempt.socket), na, lattis::net_utils::ssl_support_t::disabled))
    return false;
  out = made;
  return true;
}

bool node_server::try_to_connect_and_handshake_with_new_peer(const network_address& na, bool just_take_peerlist,
                                                             std::uint64_t last_seen_stamp, PeerType peer_type,
                                                             std::uint64_t first_seen_stamp) {
  network_zone& z = zone_of(na.get_zone());
  if (!z.m_can_connect) return false;
  if (!z.m_our_address.empty() && na.equal(z.m_our_address)) return false;
  const std::uint32_t out = z.m_current_out_peers.load();
  const std::uint32_t limit = z.m_config.max_out_connections;
  if (out >= limit) {
    if (out > limit) {
      // Drop one surplus outgoing connection, so a lowered limit is reached.
      std::vector<boost::uuids::uuid> outgoing;
      z.m_net_server.get_config().foreach_connection([&](const p2p_connection_context& c) {
        if (!c.m_is_income) outgoing.push_back(c.m_connection_id);
        return true;
      });
      if (!outgoing.empty()) z.m_net_server.get_config().close(outgoing[random_index(outgoing.size())], false);
      --z.m_current_out_peers;
    }
    return false;
  }
  MCDEBUG("net.p2p", "Connecting to " << na.str() << " (peer_type=" << static_cast<int>(peer_type) << ", last_seen: "
                                      << (last_seen_stamp ? format_time_span(lattis::wall_time_t() -
                                                                             static_cast<std::time_t>(last_seen_stamp))
                                                          : std::string("never"))
                                      << ")...");
  p2p_connection_context con{};
  if (!connect_zone(z, na, con)) {
    MCINFO("net.p2p", "0" << (is_priority_or_exclusive_peer(na) ? "[priority]" : "") << "Connect failed to "
                          << na.str());
    note_connect_failure(na);
    return false;
  }
  con.m_anchor = peer_type == PeerType::anchor;
  peerid_type pi = 0;
  if (!do_handshake_with_peer(pi, con, just_take_peerlist)) {
    MCINFO("net.p2p", con << (is_priority_or_exclusive_peer(na) ? "[priority]" : "") << "Failed to HANDSHAKE with peer "
                          << na.str());
    note_connect_failure(na);
    return false;
  }
  if (just_take_peerlist) {
    z.m_net_server.get_config().close(con.m_connection_id);
    MCDEBUG("net.p2p", con << "CONNECTION HANDSHAKED OK AND CLOSED.");
    return true;
  }
  const std::time_t now = lattis::wall_time_t();
  peerlist_entry pe{};
  pe.adr = na;
  pe.id = pi;
  pe.last_seen = now;
  pe.pruning_seed = con.m_pruning_seed;
  pe.rpc_port = con.m_rpc_port;
  pe.rpc_credits_per_hash = con.m_rpc_credits_per_hash;
  z.m_peerlist.append_with_peer_white(pe, false /*trust_last_seen*/);
  anchor_peerlist_entry ape{};
  ape.adr = na;
  ape.id = pi;
  ape.first_seen = first_seen_stamp ? static_cast<std::int64_t>(first_seen_stamp) : now;
  z.m_peerlist.append_with_peer_anchor(ape);
  MCDEBUG("net.p2p", con << "CONNECTION HANDSHAKED OK.");
  return true;
}

}  // namespace nodetool
