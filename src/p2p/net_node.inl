// The node's construction and end, its map of zones and what the files of
// its operations share: the state file's name, the timed jobs' intervals and
// the logging of a caught exception. Included by net_node_impl.h only, before
// those files.
#pragma once

#include <exception>

#include "clock_seam.h"
#include "log/misc_log_ex.h"

namespace nodetool {

namespace node_detail {

constexpr const char* P2P_NET_DATA_FILENAME = "p2pstate.bin";
constexpr std::uint64_t PEER_SYNC_INTERVAL_US = 60000000;
constexpr std::uint64_t PEERLIST_STORE_INTERVAL_US = 1800000000;
constexpr std::uint64_t CONNECTIONS_MAKER_INTERVAL_US = 1000000;
constexpr std::uint64_t GRAY_HOUSEKEEPING_INTERVAL_US = 60000000;
constexpr std::uint64_t INCOMING_CHECK_INTERVAL_US = 3600000000;
constexpr std::uint64_t DNS_BLOCKLIST_INTERVAL_US = 7000000000;

// Logs what was caught, standard or not; called inside a catch block.
inline void log_exception_at(const char* location) {
  try {
    throw;
  } catch (const std::exception& e) {
    MCERROR("net.p2p.state", "Exception at [" << location << "], what=" << e.what());
  } catch (...) {
    MCERROR("net.p2p.state", "Exception at [" << location << "], generic exception \"...\"");
  }
}

}  // namespace node_detail

template <typename P>
node_server<P>::node_server(P& payload_handler) : m_payload_handler(payload_handler), m_bans(*this) {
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

template <typename P>
node_server<P>::~node_server() {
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

template <typename P>
typename node_server<P>::network_zone& node_server<P>::obtain_zone(zone z) {
  auto found = m_network_zones.find(z);
  if (found != m_network_zones.end()) return *found->second;
  if (z != zone::public_) {
    network_zone& pub = obtain_zone(zone::public_);
    return *m_network_zones.emplace(z, std::make_unique<network_zone>(pub.m_net_server.get_io_context()))
                .first->second;
  }
  return *m_network_zones.emplace(z, std::make_unique<network_zone>()).first->second;
}

template <typename P>
std::vector<lattis::net_utils::zone> node_server<P>::zones() {
  std::vector<zone> out;
  for (const auto& z : m_network_zones) out.push_back(z.first);
  return out;
}

template <typename P>
void node_server<P>::foreach_connection(zone z, const std::function<bool(const i_ban_zones::connection&)>& f) {
  zone_of(z).m_net_server.get_config().foreach_connection([&f](p2p_connection_context& cntxt) {
    return f(i_ban_zones::connection{cntxt.m_connection_id, cntxt.m_remote_address, cntxt.m_is_income});
  });
}

}  // namespace nodetool
