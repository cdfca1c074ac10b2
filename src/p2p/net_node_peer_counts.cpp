// The node's counts, peer lists, connection limits and printouts, as the
// RPC servers and the daemon read and change them.
//
// Limits are changed without a lock of the node: a connection made or
// closed meanwhile may leave a zone one above or below a new limit until
// the next connection round or until incoming connections end.

#include "p2p/net_node.h"

#include "log/misc_log_ex.h"
#include "p2p/net_node_options.h"
#include "p2p/peerlist_print.h"

namespace nodetool {

std::size_t node_server::get_outgoing_connections_count(network_zone& z) {
  std::size_t count = 0;
  z.m_net_server.get_config().foreach_connection([&count](const p2p_connection_context& context) {
    if (!context.m_is_income) ++count;
    return true;
  });
  z.m_current_out_peers = static_cast<std::uint32_t>(count);
  return count;
}

std::size_t node_server::get_public_outgoing_connections_count() {
  return has_zone(zone::public_) ? get_outgoing_connections_count(zone_of(zone::public_)) : 0;
}

std::size_t node_server::get_public_white_peers_count() {
  return has_zone(zone::public_) ? zone_of(zone::public_).m_peerlist.get_white_peers_count() : 0;
}

std::size_t node_server::get_public_gray_peers_count() {
  return has_zone(zone::public_) ? zone_of(zone::public_).m_peerlist.get_gray_peers_count() : 0;
}

void node_server::get_public_peerlist(std::vector<peerlist_entry>& gray, std::vector<peerlist_entry>& white) {
  if (has_zone(zone::public_)) zone_of(zone::public_).m_peerlist.get_peerlist(gray, white);
}

void node_server::get_peerlist(std::vector<peerlist_entry>& gray, std::vector<peerlist_entry>& white) {
  for (auto& entry : m_network_zones) entry.second->m_peerlist.get_peerlist(gray, white);
}

void node_server::change_max_out_public_peers(std::size_t count) {
  if (!has_zone(zone::public_)) return;
  network_zone& pub = zone_of(zone::public_);
  const std::size_t current = pub.m_net_server.get_config().get_out_connections_count();
  pub.m_config.max_out_connections = static_cast<std::uint32_t>(count);
  if (current > count) pub.m_net_server.get_config().delete_connections(current - count, false /*incoming*/);
  m_payload_handler.set_max_out_peers(zone::public_, static_cast<std::int64_t>(pub.m_config.max_out_connections));
}

std::uint32_t node_server::get_max_out_public_peers() {
  return has_zone(zone::public_) ? zone_of(zone::public_).m_config.max_out_connections.load() : 0;
}

void node_server::change_max_in_public_peers(std::size_t count) {
  if (!has_zone(zone::public_)) return;
  network_zone& pub = zone_of(zone::public_);
  const std::size_t current = pub.m_net_server.get_config().get_in_connections_count();
  pub.m_config.max_in_connections = static_cast<std::uint32_t>(count);
  if (current > count) pub.m_net_server.get_config().delete_connections(current - count, true /*incoming*/);
}

std::uint32_t node_server::get_max_in_public_peers() {
  return has_zone(zone::public_) ? zone_of(zone::public_).m_config.max_in_connections.load() : 0;
}

bool node_server::set_max_out_peers(network_zone& z, std::int64_t max) {
  z.m_config.max_out_connections =
      max == P2P_OPTION_NOT_GIVEN ? P2P_DEFAULT_CONNECTIONS_COUNT : static_cast<std::uint32_t>(max);
  return true;
}

bool node_server::set_max_in_peers(network_zone& z, std::int64_t max) {
  z.m_config.max_in_connections = static_cast<std::uint32_t>(max);  // -1: the largest count, no limit
  return true;
}

bool node_server::log_peerlist() {
  std::vector<peerlist_entry> gray;
  std::vector<peerlist_entry> white;
  get_peerlist(gray, white);
  MCINFO("net.p2p", "\nPeerlist white:\n" << print_peerlist_to_string(white) << "\nPeerlist gray:\n"
                                          << print_peerlist_to_string(gray));
  return true;
}

std::string node_server::print_connections_container() {
  std::string out;
  for (auto& entry : m_network_zones)
    entry.second->m_net_server.get_config().foreach_connection([&out](const p2p_connection_context& context) {
      out += print_connection_line(context.m_remote_address, context.peer_id.load(), context.m_connection_id,
                                   context.m_is_income);
      return true;
    });
  return out;
}

bool node_server::log_connections() {
  MCINFO("net.p2p", "Connections: \r\n" << print_connections_container());
  return true;
}

}  // namespace nodetool
