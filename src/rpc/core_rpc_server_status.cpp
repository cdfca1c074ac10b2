// The handlers of the node's state: height, the general status report, the
// traffic totals, the peer lists and the public RPC nodes.
#include <mutex>
#include <shared_mutex>

#include "common/version.h"
#include "hex.h"
#include "net/network_throttle.h"
#include "nodara_basic/difficulty.h"
#include "nodara_core/core.h"
#include "rpc/core_rpc_server.h"
#include "rpc/core_rpc_server_forwarding.h"
#include "rpc/rpc_handler_prologue.h"
#include "rpc/rpc_node.h"
#include "string_tools.h"

namespace nodara {
namespace {

const char* nettype_text(network_type type) {
  switch (type) {
    case MAINNET:
      return "mainnet";
    case TESTNET:
      return "testnet";
    case STAGENET:
      return "stagenet";
    default:
      return "fakechain";
  }
}

void fill_peer(const rpc_peer_entry& entry, peer& out) {
  using lattis::net_utils::ipv4_network_address;
  using lattis::net_utils::ipv6_network_address;
  const lattis::net_utils::network_address& address = entry.address;
  if (address.empty()) {
    out.host = "<none>";
  } else if (address.get_type_id() == ipv4_network_address::get_type_id()) {
    const ipv4_network_address& v4 = address.as<ipv4_network_address>();
    out.host = lattis::string_tools::ipv4_int_to_string(v4.ip());
    out.ip = v4.ip();
    out.port = v4.port();
  } else if (address.get_type_id() == ipv6_network_address::get_type_id()) {
    out.host = address.host_str();
    out.port = address.port();
  } else {
    out.host = address.str();
  }
  out.id = entry.id;
  out.last_seen = static_cast<std::uint64_t>(entry.last_seen);
  out.pruning_seed = entry.pruning_seed;
  out.rpc_port = entry.rpc_port;
  out.rpc_credits_per_hash = entry.rpc_credits_per_hash;
}

}  // namespace

void split_difficulty(const difficulty_type& value, std::uint64_t& low, std::string& wide, std::uint64_t& top) {
  low = static_cast<std::uint64_t>(value & 0xffffffffffffffffull);
  wide = hex(value);
  top = static_cast<std::uint64_t>(value >> 64);
}

std::uint64_t restricted_database_size(std::uint64_t bytes) {
  const std::uint64_t rest = bytes % core_rpc_server::DATABASE_SIZE_STEP;
  return rest == 0 ? bytes : bytes + (core_rpc_server::DATABASE_SIZE_STEP - rest);
}

bool core_rpc_server::on_get_height(const COMMAND_RPC_GET_HEIGHT::request_t& req,
                                    COMMAND_RPC_GET_HEIGHT::response_t& res, const connection_context*) {
  RPC_TRACKER(get_height);
  bool r = false;
  if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON, "/getheight", req, res, r)) return r;
  const Blockchain::chain_top top = m_core.get_chain_top();
  res.height = top.height + 1;
  res.hash = lattis::string_tools::pod_to_hex(top.id);
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_info(const COMMAND_RPC_GET_INFO::request_t& req, COMMAND_RPC_GET_INFO::response_t& res,
                                  const connection_context* ctx) {
  RPC_TRACKER(get_info);
  bool r = false;
  if (use_bootstrap_daemon_if_necessary(invoke_http_mode::JSON, "/getinfo", req, res, r)) {
    // The answer is the bootstrap daemon's; these say how far we are.
    res.bootstrap_daemon_address = bootstrap_daemon_address();
    res.height_without_bootstrap = m_core.get_chain_top().height + 1;
    res.was_bootstrap_ever_used = true;
    return r;
  }
  if (!pay_for_call(ctx, req.client, 1, "get_info", res, rpc_tracker_entry)) return true;

  const bool restricted = m_restricted && ctx != nullptr;
  Blockchain& chain = m_core.get_blockchain_storage();
  const Blockchain::timed_chain_top timed = chain.get_timed_chain_top();
  res.height = timed.top.height + 1;
  const bool ready = is_core_ready();
  res.target_height = ready ? 0 : m_core.get_target_blockchain_height();
  split_difficulty(chain.get_difficulty_for_next_block(), res.difficulty, res.wide_difficulty,
                   res.difficulty_top64);
  res.target = chain.get_difficulty_target();
  res.tx_count = timed.total_transactions - res.height;
  res.tx_pool_size = m_core.get_pool_transactions_count(!restricted);
  res.alt_blocks_count = restricted ? 0 : chain.get_alternative_blocks_count();
  if (!restricted) {
    const std::uint64_t outgoing = m_p2p.get_public_outgoing_connections_count();
    res.outgoing_connections_count = outgoing;
    // Two counts read apart may disagree for a moment; never below 0.
    const std::uint64_t all = m_p2p.get_public_connections_count();
    res.incoming_connections_count = all > outgoing ? all - outgoing : 0;
    // The connections of this server's clients; a call that came over one
    // does not count its own (a call from inside the process came over none).
    const std::uint64_t open = m_open_connections ? m_open_connections() : 0;
    res.rpc_connections_count = ctx != nullptr && open > 0 ? open - 1 : open;
    res.white_peerlist_size = m_p2p.get_public_white_peers_count();
    res.grey_peerlist_size = m_p2p.get_public_gray_peers_count();
  }
  const network_type nettype = m_core.get_nettype();
  res.mainnet = nettype == MAINNET;
  res.testnet = nettype == TESTNET;
  res.stagenet = nettype == STAGENET;
  res.nettype = nettype_text(nettype);
  res.top_block_hash = lattis::string_tools::pod_to_hex(timed.top.id);
  split_difficulty(timed.top.cumulative_difficulty, res.cumulative_difficulty, res.wide_cumulative_difficulty,
                   res.cumulative_difficulty_top64);
  res.block_size_limit = res.block_weight_limit = chain.get_current_cumulative_block_weight_limit();
  res.block_size_median = res.block_weight_median = chain.get_current_cumulative_block_weight_median();
  res.adjusted_time = timed.adjusted_time;
  res.start_time = restricted ? 0 : static_cast<std::uint64_t>(m_core.get_start_time());
  res.free_space = restricted ? std::numeric_limits<std::uint64_t>::max() : m_core.get_free_space();
  res.offline = m_core.offline();
  if (!restricted) {
    res.bootstrap_daemon_address = bootstrap_daemon_address();
    res.was_bootstrap_ever_used = was_bootstrap_ever_used();
  }
  res.height_without_bootstrap = restricted ? 0 : res.height;
  const std::uint64_t database_size = chain.get_db().get_database_size();
  res.database_size = restricted ? restricted_database_size(database_size) : database_size;
  res.update_available = restricted ? false : m_core.is_update_available();
  res.busy_syncing = m_p2p.is_busy_syncing();
  res.version = restricted ? "" : tools::KAVREL_VERSION_FULL;
  res.synchronized = ready;
  res.restricted = restricted;
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_info_json(const COMMAND_RPC_GET_INFO::request_t& req,
                                       COMMAND_RPC_GET_INFO::response_t& res, lattis::json_rpc::error& error,
                                       const connection_context* ctx) {
  if (on_get_info(req, res, ctx) && res.status == "OK") return true;
  error.code = -5;
  error.message = res.status;
  return false;
}

bool core_rpc_server::on_get_net_stats(const COMMAND_RPC_GET_NET_STATS::request_t&,
                                       COMMAND_RPC_GET_NET_STATS::response_t& res, const connection_context*) {
  RPC_TRACKER(get_net_stats);
  res.start_time = static_cast<std::uint64_t>(m_core.get_start_time());
  {
    lattis::scoped_lock<lattis::checked_mutex> lock(lattis::net_utils::global_lock_in);
    lattis::net_utils::global_throttle_in().totals(res.total_packets_in, res.total_bytes_in);
  }
  {
    lattis::scoped_lock<lattis::checked_mutex> lock(lattis::net_utils::global_lock_out);
    lattis::net_utils::global_throttle_out().totals(res.total_packets_out, res.total_bytes_out);
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_peer_list(const COMMAND_RPC_GET_PEER_LIST::request_t& req,
                                       COMMAND_RPC_GET_PEER_LIST::response_t& res, const connection_context*) {
  RPC_TRACKER(get_peer_list);
  std::vector<rpc_peer_entry> white;
  std::vector<rpc_peer_entry> gray;
  if (req.public_only)
    m_p2p.get_public_peerlist(gray, white);
  else
    m_p2p.get_peerlist(gray, white);
  const auto flatten = [&](const std::vector<rpc_peer_entry>& entries, std::vector<peer>& out) {
    for (const rpc_peer_entry& entry : entries) {
      if (!req.include_blocked && !entry.address.empty() && m_p2p.is_host_blocked(entry.address, nullptr)) continue;
      peer item{};
      fill_peer(entry, item);
      out.push_back(std::move(item));
    }
  };
  flatten(white, res.white_list);
  flatten(gray, res.gray_list);
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_public_nodes(const COMMAND_RPC_GET_PUBLIC_NODES::request_t& req,
                                          COMMAND_RPC_GET_PUBLIC_NODES::response_t& res, const connection_context*) {
  RPC_TRACKER(get_public_nodes);
  COMMAND_RPC_GET_PEER_LIST::request peer_req;
  COMMAND_RPC_GET_PEER_LIST::response peer_res;
  peer_req.public_only = true;
  peer_req.include_blocked = req.include_blocked;
  on_get_peer_list(peer_req, peer_res, nullptr);
  res.status = peer_res.status;
  if (res.status != "OK") return true;
  const auto collect = [](const std::vector<peer>& peers, std::vector<public_node>& out) {
    for (const peer& p : peers) {
      if (p.rpc_port == 0) continue;
      public_node node{};
      node.host = p.host;
      node.last_seen = p.last_seen;
      node.rpc_port = p.rpc_port;
      node.rpc_credits_per_hash = p.rpc_credits_per_hash;
      out.push_back(std::move(node));
    }
  };
  if (req.white) collect(peer_res.white_list, res.white);
  if (req.gray) collect(peer_res.gray_list, res.gray);
  return true;
}

bool core_rpc_server::on_getblockcount(const COMMAND_RPC_GETBLOCKCOUNT::request_t&,
                                       COMMAND_RPC_GETBLOCKCOUNT::response_t& res, const connection_context*) {
  RPC_TRACKER(getblockcount);
  if (bootstrap_stands_in()) {
    res.status = "This command is unsupported for bootstrap daemon";
    return true;
  }
  res.count = m_core.get_current_blockchain_height();
  res.status = "OK";
  return true;
}

}  // namespace nodara
