// What the node does for the synchronisation and the RPC servers: relaying,
// choosing the zone of outgoing transactions, walking and reaching
// connections, and the lists of peers used per pruning stripe.
//
// The zone map is filled by init and never changes afterwards, so these walk
// it without a lock; every connection is reached through its zone's
// connection map, which pins it while it is used. The stripe lists have a
// mutex of their own, never held with another lock.
#include "p2p/net_node.h"

#include <algorithm>
#include <iterator>

#include "common/pruning.h"
#include "log/log_rate_limit.h"
#include "log/misc_log_ex.h"
#include "p2p/outbound_lack.h"

namespace nodetool {

bool node_server::relay_notify_to_list(int command, lattis::ludra::message_writer message,
                                       std::vector<zone_connection> connections) {
  const lattis::byte_slice packet = message.finalize_notify(command);
  // Both in ascending zone order: one pass over the zones serves every pair.
  std::sort(connections.begin(), connections.end());
  auto zone_it = m_network_zones.begin();
  for (const zone_connection& connection : connections) {
    while (zone_it != m_network_zones.end() && zone_it->first < connection.first) ++zone_it;
    if (zone_it == m_network_zones.end()) {
      MCWARNING("net.p2p", "Unable to relay all messages, " << lattis::net_utils::zone_to_string(connection.first)
                                                             << " not available");
      return false;
    }
    if (zone_it->first == connection.first)
      zone_it->second->m_net_server.get_config().send(packet.clone(), connection.second);
  }
  return true;
}

lattis::net_utils::zone node_server::send_txs(std::vector<nodara::blobdata> txs, zone origin,
                                              const boost::uuids::uuid& source, nodara::relay_method tx_relay) {
  if (m_network_zones.empty()) return zone::invalid;
  const std::size_t count = txs.size();
  const auto send_through = [&](const typename decltype(m_network_zones)::value_type& entry) {
    network_zone& z = *entry.second;
    if (z.m_notifier->send_txs(std::move(txs), source, tx_relay)) return entry.first;
    if (entry.first != zone::public_ && !z.m_notifier->get_status().outgoing_available)
      say_no_outbound(entry.first, z, count);
    return zone::invalid;
  };
  // Transactions from a peer go on over the public zone: relaying them into
  // an anonymity zone would show hidden peers what public peers sent.
  if (origin != zone::invalid) return send_through(*m_network_zones.begin());
  // Our own transactions: over the one anonymity zone when there is one.
  if (m_network_zones.size() <= 2) return send_through(*m_network_zones.rbegin());
  // Several anonymity zones: the first (I2P before Tor) whose covert channels
  // are ready, else the first that can reach an outgoing peer.
  const auto first_anonymity_zone = [this](const auto& usable) {
    for (auto it = std::next(m_network_zones.begin()); it != m_network_zones.end() && it->first <= zone::tor; ++it)
      if (usable(*it->second)) return it;
    return m_network_zones.end();
  };
  auto chosen = first_anonymity_zone([](const network_zone& z) {
    const relay_status status = z.m_notifier->get_status();
    return status.uses_noise && status.channels_filled;
  });
  if (chosen == m_network_zones.end())
    chosen = first_anonymity_zone([](const network_zone& z) {
      return z.m_can_connect && z.m_notifier->get_status().outgoing_available;
    });
  if (chosen != m_network_zones.end()) return send_through(*chosen);
  MCWARNING("net.p2p", "Unable to send " << txs.size()
                                         << " transaction(s): anonymity networks had no outgoing connections");
  for (auto it = std::next(m_network_zones.begin()); it != m_network_zones.end(); ++it)
    if (it->second->m_can_connect) say_no_outbound(it->first, *it->second, count);
  return zone::invalid;
}

outbound_facts node_server::outbound_facts_of(zone zn, network_zone& z) {
  outbound_facts facts;
  {
    // Taken alone, never with another lock.
    lattis::scoped_lock lock(z.m_proxy_failure_lock);
    facts.proxy_failure = z.m_proxy_failure;
  }
  const auto in_zone = [zn](const std::vector<network_address>& listed) {
    return static_cast<std::size_t>(std::count_if(listed.begin(), listed.end(), [zn](const network_address& a) {
      return a.get_zone() == zn;
    }));
  };
  facts.exclusive_peers = m_exclusive_peers.size();
  facts.exclusive_in_zone = in_zone(m_exclusive_peers);
  std::size_t seeds = 0;
  {
    const lattis::scoped_shared_lock lock(z.m_seed_nodes_lock);
    seeds = z.m_seed_nodes.size();
  }
  facts.known_peers = z.m_peerlist.get_white_peers_count() + z.m_peerlist.get_gray_peers_count() + seeds +
                      in_zone(m_priority_peers);
  return facts;
}

void node_server::say_no_outbound(zone zn, network_zone& z, std::size_t waiting) {
  MCWARNING_LIMITED_BY(z.m_no_outbound_said, "net.p2p.state",
                       describe_outbound_lack(zn, waiting, outbound_facts_of(zn, z)));
}

bool node_server::invoke_notify_to_peer(int command, lattis::ludra::message_writer message,
                                        const lattis::net_utils::connection_context_base& context) {
  if (is_filtered_command(context.m_remote_address, command)) return false;
  network_zone& z = zone_of(context.m_remote_address.get_zone());
  return z.m_net_server.get_config().send(message.finalize_notify(command), context.m_connection_id) != 0;
}

bool node_server::drop_connection(const lattis::net_utils::connection_context_base& context) {
  // A connection already gone needs no closing: the caller's aim is met.
  zone_of(context.m_remote_address.get_zone()).m_net_server.get_config().close(context.m_connection_id);
  return true;
}

void node_server::request_callback(const lattis::net_utils::connection_context_base& context) {
  zone_of(context.m_remote_address.get_zone()).m_net_server.get_config().request_callback(context.m_connection_id);
}

std::uint64_t node_server::get_public_connections_count() {
  if (!has_zone(zone::public_)) return 0;
  return zone_of(zone::public_).m_net_server.get_config().get_connections_count();
}

void node_server::for_each_connection(const connection_visitor& visit) {
  // A visitor's false ends the walk of its zone only.
  for (auto& entry : m_network_zones)
    entry.second->m_net_server.get_config().foreach_connection([&visit](p2p_connection_context& context) {
      return visit(context, context.peer_id.load(), context.support_flags.load());
    });
}

bool node_server::for_connection(const boost::uuids::uuid& connection_id, const connection_visitor& visit) {
  for (auto& entry : m_network_zones) {
    const bool result = entry.second->m_net_server.get_config().for_connection(
        connection_id, [&visit](p2p_connection_context& context) {
          return visit(context, context.peer_id.load(), context.support_flags.load());
        });
    if (result) return true;
  }
  return false;
}

std::uint32_t node_server::pruning_stripe_of(const connection_context& context) const {
  return tools::get_pruning_stripe(context.m_pruning_seed);
}

void node_server::add_used_stripe_peer(const connection_context& context) {
  const std::uint32_t stripe = pruning_stripe_of(context);
  if (stripe == 0 || stripe > STRIPE_PEER_LISTS) return;
  lattis::scoped_lock lock(m_used_stripe_peers_lock);
  MCINFO("net.p2p", "adding stripe " << stripe << " peer: " << context.m_remote_address.str());
  auto& peers = m_used_stripe_peers[stripe - 1];
  peers.erase(std::remove(peers.begin(), peers.end(), context.m_remote_address), peers.end());
  peers.push_back(context.m_remote_address);  // the most recently used last
}

void node_server::remove_used_stripe_peer(const connection_context& context) {
  const std::uint32_t stripe = pruning_stripe_of(context);
  if (stripe == 0 || stripe > STRIPE_PEER_LISTS) return;
  lattis::scoped_lock lock(m_used_stripe_peers_lock);
  MCINFO("net.p2p", "removing stripe " << stripe << " peer: " << context.m_remote_address.str());
  auto& peers = m_used_stripe_peers[stripe - 1];
  peers.erase(std::remove(peers.begin(), peers.end(), context.m_remote_address), peers.end());
}

std::optional<node_server::network_address> node_server::take_used_stripe_peer(std::uint32_t stripe) {
  lattis::scoped_lock lock(m_used_stripe_peers_lock);
  if (stripe == 0 || stripe > STRIPE_PEER_LISTS || m_used_stripe_peers[stripe - 1].empty()) return std::nullopt;
  std::vector<network_address>& peers = m_used_stripe_peers[stripe - 1];
  const network_address taken = peers.front();
  peers.erase(peers.begin());
  return taken;
}

void node_server::clear_used_stripe_peers() {
  lattis::scoped_lock lock(m_used_stripe_peers_lock);
  MCINFO("net.p2p", "clearing used stripe peers");
  for (auto& peers : m_used_stripe_peers) peers.clear();
}

stripe_peer_lists node_server::get_used_stripe_peers() {
  lattis::scoped_lock lock(m_used_stripe_peers_lock);
  return m_used_stripe_peers;
}

}  // namespace nodetool
