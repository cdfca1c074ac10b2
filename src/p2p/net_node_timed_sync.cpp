// The timed sync both ways, which keeps the peers' chain views and peer
// lists current, and the checks of every peer list a peer sends before it
// reaches the gray list.

#include "p2p/net_node.h"

#include <algorithm>

#include "net/ludra_invoke.h"
#include "log/misc_log_ex.h"
#include "p2p/peerlist_exchange.h"
#include "p2p/peerlist_print.h"

namespace nodetool {

int node_server::handle_timed_sync(int, typename COMMAND_TIMED_SYNC::request& arg,
                                   typename COMMAND_TIMED_SYNC::response& rsp, p2p_connection_context& context) {
  if (!m_payload_handler.process_payload_sync_data(arg.payload_data, context, false /*is_initial*/)) {
    MCWARNING("net.p2p", context << "Failed to process_payload_sync_data(), dropping connection");
    drop_connection(context);
    return 1;
  }
  network_zone& z = zone_of(context.m_remote_address.get_zone());
  const bool add_own_address =
      !context.m_is_income && !z.m_our_address.empty() && z.m_our_address.get_zone() == context.m_remote_address.get_zone();
  const std::size_t limit = P2P_DEFAULT_PEERS_IN_HANDSHAKE - (add_own_address ? 1 : 0);
  std::vector<peerlist_entry> shared;
  z.m_peerlist.get_peers_to_share(shared, limit);
  if (add_own_address) {
    peerlist_entry own{};
    own.adr = z.m_our_address;
    own.id = z.m_config.m_peer_id;
    shared.insert(shared.begin() + static_cast<std::ptrdiff_t>(random_index(shared.size() + 1)), own);
  }
  std::vector<peerlist_entry> fresh;
  for (peerlist_entry& e : shared)
    if (context.sent_addresses.insert(e.adr)) fresh.push_back(std::move(e));
  rsp.local_peerlist_new = wrap_peerlist(std::move(fresh));
  m_payload_handler.fill_payload_sync_data(rsp.payload_data);
  MCDEBUG("net.p2p", context << "COMMAND_TIMED_SYNC");
  return 1;
}

bool node_server::do_peer_timed_sync(const lattis::net_utils::connection_context_base& context_, peerid_type) {
  typename COMMAND_TIMED_SYNC::request arg{};
  m_payload_handler.fill_payload_sync_data(arg.payload_data);
  network_zone& z = zone_of(context_.m_remote_address.get_zone());
  const bool started = lattis::net_utils::async_invoke_remote_command2<typename COMMAND_TIMED_SYNC::response>(
      context_, COMMAND_TIMED_SYNC::ID, arg, z.m_net_server.get_config(),
      [this](int code, const typename COMMAND_TIMED_SYNC::response& rsp, p2p_connection_context& context) {
        context.m_in_timed_sync = false;
        if (code < 0) {
          MCWARNING("net.p2p", context << "COMMAND_TIMED_SYNC invoke failed. (" << code << ", "
                                       << lattis::ludra::return_code_text(code) << ")");
          return;
        }
        config_type& config = zone_of(context.m_remote_address.get_zone()).m_net_server.get_config();
        // An answer refused for its peer list ends the connection, and none
        // of it is taken: neither the peer's freshness nor its chain state.
        if (!handle_remote_peerlist(unwrap_peerlist(rsp.local_peerlist_new), context)) {
          MCWARNING("net.p2p", context << "COMMAND_TIMED_SYNC: failed to handle_remote_peerlist(...), closing connection.");
          config.close(context.m_connection_id);
          add_host_fail(context.m_remote_address);
          return;
        }
        if (!context.m_is_income)
          zone_of(context.m_remote_address.get_zone())
              .m_peerlist.set_peer_just_seen(context.peer_id, context.m_remote_address, context.m_pruning_seed,
                                             context.m_rpc_port, context.m_rpc_credits_per_hash);
        if (!m_payload_handler.process_payload_sync_data(rsp.payload_data, context, false /*is_initial*/))
          config.close(context.m_connection_id);
      });
  if (!started) {
    MCWARNING("net.p2p", context_ << "COMMAND_TIMED_SYNC Failed");
    return false;
  }
  return true;
}

bool node_server::peer_sync_idle_maker() {
  MCDEBUG("net.p2p", "STARTED PEERLIST IDLE HANDSHAKE");
  std::vector<std::pair<lattis::net_utils::connection_context_base, peerid_type>> cncts;
  for (auto& z : m_network_zones) {
    z.second->m_net_server.get_config().foreach_connection([&](p2p_connection_context& context) {
      if (context.peer_id && !context.m_in_timed_sync.exchange(true))
        cncts.emplace_back(static_cast<const lattis::net_utils::connection_context_base&>(context), context.peer_id);
      return true;
    });
  }
  for (const auto& c : cncts) do_peer_timed_sync(c.first, c.second);
  MCDEBUG("net.p2p", "FINISHED PEERLIST IDLE HANDSHAKE");
  return true;
}

bool node_server::handle_remote_peerlist(std::vector<peerlist_entry> peerlist,
                                         const lattis::net_utils::connection_context_base& context) {
  const std::size_t received = peerlist.size();
  switch (check_remote_peerlist(peerlist, context.m_remote_address.get_zone())) {
    case remote_peerlist_verdict::too_many:
      MCWARNING("net.p2p", context << "peer sent " << received << " peers, considered spamming");
      return false;
    case remote_peerlist_verdict::other_zone:
      MCWARNING("net.p2p", context << " sent peerlist from another zone, dropping");
      return false;
    case remote_peerlist_verdict::accepted:
      break;
  }
  MCDEBUG("net.p2p", context << "REMOTE PEERLIST: remote peerlist size=" << peerlist.size());
  MCTRACE("net.p2p", context << "REMOTE PEERLIST: " << std::endl << print_peerlist_to_string(peerlist));
  // Judged before the zone's lists are locked: a ban takes the ban lock and
  // then the lists' lock, so asking the bans under the lists' lock would
  // deadlock against it.
  peerlist.erase(std::remove_if(peerlist.begin(), peerlist.end(),
                                [this](const peerlist_entry& pe) {
                                  return had_recent_connect_failure(pe.adr) || !is_remote_host_allowed(pe.adr);
                                }),
                 peerlist.end());
  return zone_of(context.m_remote_address.get_zone()).m_peerlist.merge_remote_peers(peerlist, nullptr);
}

}  // namespace nodetool
