// The node's construction and end, and its map of zones.
#include "p2p/net_node.h"

#include "clock_seam.h"
#include "p2p/net_node_detail.h"

namespace nodetool {

node_server::node_server(i_payload_handler& payload_handler) : m_payload_handler(payload_handler), m_bans(*this) {
  m_peer_sync_job.interval_us = node_detail::PEER_SYNC_INTERVAL_US;
  m_peerlist_store_job.interval_us = node_detail::PEERLIST_STORE_INTERVAL_US;
  m_peerlist_store_job.last_run_us = static_cast<std::uint64_t>(lattis::wall_us());
  m_connections_maker_job.interval_us = node_detail::CONNECTIONS_MAKER_INTERVAL_US;
  m_gray_housekeeping_job.interval_us = node_detail::GRAY_HOUSEKEEPING_INTERVAL_US;
  m_incoming_check_job.interval_us = node_detail::INCOMING_CHECK_INTERVAL_US;
  // The first check comes an hour after start: a node just started has had
  // no time to be found.
  m_incoming_check_job.last_run_us = static_cast<std::uint64_t>(lattis::wall_us());
  m_dns_blocklist_job.interval_us = node_detail::DNS_BLOCKLIST_INTERVAL_US;
}

node_server::~node_server() {
  // A monitor thread still running reads the zones; it must end before they go.
  kill();
  // A connection made after the event loops ended still waits for its answer.
  abandon_pending_invokes();
  m_zones_going = true;
  // Every zone but the public one goes first (in ascending order): their
  // servers run on the public zone's event loop, which must outlive them.
  for (auto it = m_network_zones.begin(); it != m_network_zones.end();) {
    if (it->first == zone::public_)
      ++it;
    else
      it = m_network_zones.erase(it);
  }
  m_network_zones.clear();
}

node_server::network_zone& node_server::obtain_zone(zone z) {
  auto found = m_network_zones.find(z);
  if (found != m_network_zones.end()) return *found->second;
  if (z != zone::public_) {
    network_zone& pub = obtain_zone(zone::public_);
    return *m_network_zones.emplace(z, std::make_unique<network_zone>(pub.m_net_server.get_io_context()))
                .first->second;
  }
  return *m_network_zones.emplace(z, std::make_unique<network_zone>()).first->second;
}

std::vector<lattis::net_utils::zone> node_server::zones() {
  std::vector<zone> out;
  for (const auto& z : m_network_zones) out.push_back(z.first);
  return out;
}

void node_server::foreach_connection(zone z, const std::function<bool(const i_ban_zones::connection&)>& f) {
  zone_of(z).m_net_server.get_config().foreach_connection([&f](p2p_connection_context& cntxt) {
    return f(i_ban_zones::connection{cntxt.m_connection_id, cntxt.m_remote_address, cntxt.m_is_income});
  });
}

}  // namespace nodetool
