// The handshake both ways, the back ping that proves an announced port
// before a peer turns white, and the support-flags query.

#include "p2p/net_node.h"

#include <atomic>
#include <condition_variable>

#include "checked_mutex.h"
#include "clock_seam.h"
#include "log/escape_for_log.h"
#include "net/ludra_invoke.h"
#include "log/misc_log_ex.h"
#include "p2p/peerlist_print.h"

namespace nodetool {

namespace node_detail {

constexpr std::uint64_t P2P_DEFAULT_HANDSHAKE_INVOKE_TIMEOUT = 5000;  // ms
constexpr std::chrono::milliseconds HANDSHAKE_STOP_CHECK_PERIOD{100};

// The host of an IPv4 or IPv6 address with another port; empty otherwise.
inline lattis::net_utils::network_address with_port(const lattis::net_utils::network_address& address,
                                                    std::uint16_t port) {
  using namespace lattis::net_utils;
  if (address.get_type_id() == ipv4_network_address::get_type_id())
    return ipv4_network_address(address.as<ipv4_network_address>().ip(), port);
  if (address.get_type_id() == ipv6_network_address::get_type_id())
    return ipv6_network_address(address.as<ipv6_network_address>().ip(), port);
  return {};
}

// What the handshake's answer leaves for the thread that waits for it: the
// outcome (`t_outcome`'s result and timeout) and, when accepted, the
// answered connection.
template <typename t_context, typename t_outcome>
struct handshake_wait {
  lattis::checked_mutex lock;
  std::condition_variable_any raised;
  bool done LATTIS_GUARDED_BY(lock) = false;
  bool result LATTIS_GUARDED_BY(lock) = false;
  bool timeout LATTIS_GUARDED_BY(lock) = false;
  t_context answered LATTIS_GUARDED_BY(lock);

  // Called once, from the answer's handler: the outcome, then the event.
  void settle(t_outcome outcome, const t_context& context) {
    {
      lattis::scoped_lock hold(lock);
      result = outcome.result;
      timeout = outcome.timeout;
      if (outcome.result) answered = context;
    }
    {
      lattis::scoped_lock hold(lock);
      done = true;
    }
    raised.notify_all();
  }
};

// The answer, a failure or the invoke's own timer raise the event while the
// server runs. Once the node stops, its threads may be gone before that
// timer fires, so the wait also ends at `stop_signal` (looked at between
// slices: a node that stops would otherwise never return here). An accepted
// answer's connection replaces `context`.
template <typename t_context, typename t_outcome>
t_outcome wait_for_handshake_answer(handshake_wait<t_context, t_outcome>& state, t_context& context,
                                    const std::atomic<bool>& stop_signal) {
  lattis::scoped_lock lock(state.lock);
  while (!state.done && !stop_signal.load()) state.raised.wait_for(lock, HANDSHAKE_STOP_CHECK_PERIOD);
  t_outcome outcome;
  outcome.result = state.result;
  outcome.timeout = state.timeout;
  if (outcome.result) context = state.answered;
  return outcome;
}

}  // namespace node_detail

void node_server::fill_local_node_data(basic_node_data& node_data, network_zone& z) {
  node_data.peer_id = z.m_config.m_peer_id;
  if (!z.m_can_pingback) {
    node_data.my_port = 0;
    node_data.rpc_port = 0;
    node_data.rpc_credits_per_hash = 0;
  } else {
    node_data.my_port = m_hide_my_port ? 0 : m_external_port ? m_external_port : m_bound_port;
    node_data.rpc_port = m_rpc_port;
    node_data.rpc_credits_per_hash = m_rpc_credits_per_hash;
  }
  node_data.network_id = m_network_id;
  node_data.support_flags = z.m_config.m_support_flags;
}

int node_server::handle_handshake(int, typename COMMAND_HANDSHAKE::request& arg,
                                  typename COMMAND_HANDSHAKE::response& rsp, p2p_connection_context& context) {
  if (arg.node_data.network_id != m_network_id) {
    MCINFO("net.p2p", context << "WRONG NETWORK AGENT CONNECTED! id=" << arg.node_data.network_id);
    drop_connection(context);
    add_host_fail(context.m_remote_address);
    return 1;
  }
  if (!context.m_is_income) {
    MCWARNING("net.p2p", context << "COMMAND_HANDSHAKE came not from incoming connection");
    drop_connection(context);
    add_host_fail(context.m_remote_address);
    return 1;
  }
  if (context.m_state != p2p_connection_context::state_before_handshake) {
    MCWARNING("net.p2p", context << "COMMAND_HANDSHAKE came, but connection already completed a handshake (double "
                                    "COMMAND_HANDSHAKE?)");
    drop_connection(context);
    return 1;
  }
  const zone z_id = context.m_remote_address.get_zone();
  network_zone& z = zone_of(z_id);
  if (is_own_public_peer(z_id, arg.node_data.peer_id)) {
    MCDEBUG("net.p2p", context << "Connection to self detected, dropping connection");
    // The dialling end, this node too, says it with the address it dialled.
    m_self_connections.note_refused({context.m_remote_address, context.m_local_address});
    drop_connection(context);
    return 1;
  }
  if (!m_payload_handler.process_payload_sync_data(arg.payload_data, context, true /*is_initial*/)) {
    MCWARNING("net.p2p",
              context << "COMMAND_HANDSHAKE came, but process_payload_sync_data returned false, dropping connection.");
    drop_connection(context);
    return 1;
  }
  context.peer_id = arg.node_data.peer_id;
  context.m_in_timed_sync = false;
  context.m_rpc_port = arg.node_data.rpc_port;
  context.m_rpc_credits_per_hash = arg.node_data.rpc_credits_per_hash;
  context.support_flags = arg.node_data.support_flags;

  if (arg.node_data.my_port && z.m_can_pingback) {
    const peerid_type peer_id = arg.node_data.peer_id;
    const std::uint16_t port = static_cast<std::uint16_t>(arg.node_data.my_port);
    const network_address pinged = node_detail::with_port(context.m_remote_address, port);
    const std::uint32_t pruning_seed = context.m_pruning_seed;
    const std::uint16_t rpc_port = context.m_rpc_port;
    const std::uint32_t rpc_credits = context.m_rpc_credits_per_hash;
    try_ping(arg.node_data, context, [this, peer_id, pinged, pruning_seed, rpc_port, rpc_credits] {
      peerlist_entry pe{};
      pe.adr = pinged;
      pe.id = peer_id;
      pe.last_seen = lattis::wall_time_t();
      pe.pruning_seed = pruning_seed;
      pe.rpc_port = rpc_port;
      pe.rpc_credits_per_hash = rpc_credits;
      // Known entries keep their last-seen time: the ping proved the port, not
      // a working connection made by this node.
      zone_of(pinged.get_zone()).m_peerlist.append_with_peer_white(pe, false /*trust_last_seen*/);
      MCDEBUG("net.p2p", "PING SUCCESS " << pinged.host_str() << ":" << pinged.port());
    });
  }
  if (context.support_flags == 0) try_get_support_flags(context);

  std::vector<peerlist_entry> shared;
  z.m_peerlist.get_peers_to_share(shared, P2P_DEFAULT_PEERS_IN_HANDSHAKE);
  context.sent_addresses.reserve_more(shared.size());
  for (const peerlist_entry& e : shared) context.sent_addresses.add(e.adr);
  rsp.local_peerlist_new = wrap_peerlist(std::move(shared));
  fill_local_node_data(rsp.node_data, z);
  m_payload_handler.fill_payload_sync_data(rsp.payload_data);
  z.m_notifier->on_handshake_complete(context.m_connection_id, true /*incoming*/);
  MCDEBUG("net.p2p", context << "COMMAND_HANDSHAKE");
  return 1;
}

bool node_server::do_handshake_with_peer(peerid_type& pi, p2p_connection_context& context_,
                                         bool just_take_peerlist) {
  const zone z_id = context_.m_remote_address.get_zone();
  network_zone& z = zone_of(z_id);
  typename COMMAND_HANDSHAKE::request arg{};
  fill_local_node_data(arg.node_data, z);
  m_payload_handler.fill_payload_sync_data(arg.payload_data);

  auto state = std::make_shared<node_detail::handshake_wait<p2p_connection_context, handshake_outcome>>();
  const bool started = lattis::net_utils::async_invoke_remote_command2<typename COMMAND_HANDSHAKE::response>(
      context_, COMMAND_HANDSHAKE::ID, arg, z.m_net_server.get_config(),
      [this, state, z_id, just_take_peerlist](int code, const typename COMMAND_HANDSHAKE::response& rsp,
                                              p2p_connection_context& context) {
        state->settle(judge_handshake_answer(code, rsp, context, z_id, just_take_peerlist), context);
      },
      node_detail::P2P_DEFAULT_HANDSHAKE_INVOKE_TIMEOUT);

  handshake_outcome outcome;
  if (started) outcome = node_detail::wait_for_handshake_answer(*state, context_, m_stop_signal_sent);
  if (!outcome.result) {
    MCWARNING("net.p2p", context_ << "COMMAND_HANDSHAKE Failed");
    if (!outcome.timeout) z.m_net_server.get_config().close(context_.m_connection_id);
    return false;
  }
  if (!just_take_peerlist) {
    pi = context_.peer_id;
    if (context_.support_flags == 0) try_get_support_flags(context_);
    z.m_notifier->on_handshake_complete(context_.m_connection_id, false /*incoming*/);
    z.m_notifier->new_out_connection();
  }
  return true;
}

// The answer of a peer this node shook hands with: refused for a failed
// invoke (a timeout among them), another network or a bad peer list, which
// also costs the peer a fail. A refusal by this node itself, which answers
// nothing of its network, is said as what it is.
node_server::handshake_outcome node_server::judge_handshake_answer(
    int code, const typename COMMAND_HANDSHAKE::response& rsp, p2p_connection_context& context, zone z_id,
    bool just_take_peerlist) {
  handshake_outcome outcome;
  const bool refused_by_self = m_self_connections.take_refused({context.m_local_address, context.m_remote_address});
  if (code < 0) {
    outcome.timeout = code == lattis::ludra::LUDRA_ERROR_CONNECTION_TIMEDOUT ||
                      code == lattis::ludra::LUDRA_ERROR_CONNECTION_DESTROYED;
    if (refused_by_self)
      report_connection_to_self(context);
    else
      MCWARNING("net.p2p", context << "COMMAND_HANDSHAKE invoke failed. (" << code << ", "
                                   << lattis::ludra::return_code_text(code) << ")");
  } else if (rsp.node_data.network_id != m_network_id) {
    if (refused_by_self)
      report_connection_to_self(context);
    else
      MCWARNING("net.p2p", context << "COMMAND_HANDSHAKE Failed, wrong network!  ("
                                   << rsp.node_data.network_id << "), closing connection.");
  } else if (!handle_remote_peerlist(unwrap_peerlist(rsp.local_peerlist_new), context)) {
    MCWARNING("net.p2p", context << "COMMAND_HANDSHAKE: failed to handle_remote_peerlist(...), closing connection.");
    add_host_fail(context.m_remote_address);
  } else if (!just_take_peerlist) {
    outcome.result = accept_handshaked_peer(rsp, context, z_id);
  } else {
    outcome.result = true;
    MCDEBUG("net.p2p", context << " COMMAND_HANDSHAKE(AND CLOSE) INVOKED OK");
  }
  return outcome;
}

// A peer kept after the handshake: its chain view accepted, its answer
// recorded in the connection and the peer marked seen in the zone's lists.
bool node_server::accept_handshaked_peer(const typename COMMAND_HANDSHAKE::response& rsp,
                                         p2p_connection_context& context, zone z_id) {
  if (!m_payload_handler.process_payload_sync_data(rsp.payload_data, context, true /*is_initial*/)) {
    MCWARNING("net.p2p", context << "COMMAND_HANDSHAKE invoked, but process_payload_sync_data returned "
                                    "false, dropping connection.");
    return false;
  }
  context.peer_id = rsp.node_data.peer_id;
  context.m_rpc_port = rsp.node_data.rpc_port;
  context.m_rpc_credits_per_hash = rsp.node_data.rpc_credits_per_hash;
  context.support_flags = rsp.node_data.support_flags;
  // Checked before the peer is marked seen, so that the node's own
  // address never enters its white list.
  if (is_own_public_peer(z_id, rsp.node_data.peer_id)) {
    report_connection_to_self(context);
    return false;
  }
  zone_of(z_id).m_peerlist.set_peer_just_seen(rsp.node_data.peer_id, context.m_remote_address,
                                              context.m_pruning_seed, context.m_rpc_port,
                                              context.m_rpc_credits_per_hash);
  MCINFO("net.p2p", context << "New connection handshaked, pruning seed " << std::hex << context.m_pruning_seed
                            << std::dec);
  MCDEBUG("net.p2p", context << " COMMAND_HANDSHAKE INVOKED OK");
  return true;
}

void node_server::report_connection_to_self(const p2p_connection_context& context) {
  // The operator named this address as a peer; it is dialled again as any
  // listed peer is, so the reason is said once.
  if (m_self_connections.first_report(context.m_remote_address))
    MCWARNING("net.p2p.state", context << "Connection to self detected, dropping connection: "
                                       << context.m_remote_address.str() << " is this node's own address");
  else
    MCDEBUG("net.p2p", context << "Connection to self detected, dropping connection");
}

int node_server::handle_ping(int, COMMAND_PING::request&, COMMAND_PING::response& rsp,
                             p2p_connection_context& context) {
  MCDEBUG("net.p2p", context << "COMMAND_PING");
  rsp.status = COMMAND_PING::PING_OK_RESPONSE_STATUS_TEXT;
  rsp.peer_id = zone_of(context.m_remote_address.get_zone()).m_config.m_peer_id;
  return 1;
}

int node_server::handle_request_support_flags(int, COMMAND_REQUEST_SUPPORT_FLAGS::request&,
                                              COMMAND_REQUEST_SUPPORT_FLAGS::response& rsp,
                                              p2p_connection_context& context) {
  rsp.support_flags = zone_of(context.m_remote_address.get_zone()).m_config.m_support_flags;
  return 1;
}

bool node_server::try_get_support_flags(const p2p_connection_context& context) {
  if (context.m_remote_address.get_zone() != zone::public_) return false;
  return lattis::net_utils::async_invoke_remote_command2<COMMAND_REQUEST_SUPPORT_FLAGS::response>(
      context, COMMAND_REQUEST_SUPPORT_FLAGS::ID, COMMAND_REQUEST_SUPPORT_FLAGS::request{},
      zone_of(zone::public_).m_net_server.get_config(),
      [](int code, const COMMAND_REQUEST_SUPPORT_FLAGS::response& rsp, p2p_connection_context& peer) {
        if (code < 0) {
          MCWARNING("net.p2p", peer << "COMMAND_REQUEST_SUPPORT_FLAGS invoke failed. (" << code << ", "
                                       << lattis::ludra::return_code_text(code) << ")");
          return;
        }
        peer.support_flags = rsp.support_flags;
      },
      node_detail::P2P_DEFAULT_HANDSHAKE_INVOKE_TIMEOUT);
}

bool node_server::try_ping(const basic_node_data& node_data, p2p_connection_context& context,
                           std::function<void()> on_success) {
  using namespace lattis::net_utils;
  if (!node_data.my_port) return false;
  const network_address& address = context.m_remote_address;
  if (address.get_type_id() != ipv4_network_address::get_type_id() &&
      address.get_type_id() != ipv6_network_address::get_type_id()) {
    MCERROR("net.p2p", context << "Only IPv4 or IPv6 addresses are supported here");
    return false;
  }
  network_zone& z = zone_of(address.get_zone());
  if (address.is_loopback() || (address.is_local() && !m_allow_local_ip)) return false;
  const std::uint16_t port = static_cast<std::uint16_t>(node_data.my_port);
  const network_address target = node_detail::with_port(address, port);
  const peerid_type pr = node_data.peer_id;
  const bool started = z.m_net_server.connect_async(
      address.host_str(), std::to_string(port), z.m_config.ping_connection_timeout,
      [this, target, pr, on_success](const p2p_connection_context& ping_context,
                                     const boost::system::error_code& ec) -> bool {
        if (ec) {
          MCWARNING("net.p2p", ping_context << "back ping connect failed to " << target.str());
          return false;
        }
        config_type& config = zone_of(target.get_zone()).m_net_server.get_config();
        const bool invoked = lattis::net_utils::async_invoke_remote_command2<COMMAND_PING::response>(
            ping_context, COMMAND_PING::ID, COMMAND_PING::request{}, config,
            [this, target, pr, on_success](int code, const COMMAND_PING::response& rsp,
                                           p2p_connection_context& peer) {
              config_type& cfg = zone_of(target.get_zone()).m_net_server.get_config();
              if (code <= 0) {
                MCWARNING("net.p2p", peer << "Failed to invoke COMMAND_PING to " << target.str() << "(" << code << ", "
                                          << lattis::ludra::return_code_text(code) << ")");
                return;
              }
              if (rsp.status != COMMAND_PING::PING_OK_RESPONSE_STATUS_TEXT || rsp.peer_id != pr) {
                MCWARNING("net.p2p", peer << "back ping invoke wrong response \""
                                          << lattis::escape_for_log(rsp.status, 64) << "\" from " << target.str()
                                          << ", hsh_peer_id=" << pr
                                          << ", rsp.peer_id=" << peerid_to_string(rsp.peer_id));
                cfg.close(peer.m_connection_id);
                return;
              }
              cfg.close(peer.m_connection_id);
              on_success();
            });
        if (!invoked) {
          MCWARNING("net.p2p", ping_context << "back ping invoke failed to " << target.str());
          config.close(ping_context.m_connection_id);
        }
        return invoked;
      },
      m_outgoing_bind_ip, lattis::net_utils::ssl_support_t::disabled);
  if (!started) MCWARNING("net.p2p", context << "Failed to call connect_async, network error.");
  return started;
}

}  // namespace nodetool
