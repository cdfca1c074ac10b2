// The peer-to-peer node as the RPC server and the ZeroMQ handler see it,
// beside the protocol handler the node carries; the daemon makes one of each.
// The protocol handler answers the synchronisation questions: it provides
// is_synchronized(), no_sync(), is_busy_syncing(), get_connections(),
// get_next_needed_pruning_stripe() and get_block_queue(), and is the
// i_nodara_protocol both relay through.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "net/network_address.h"
#include "nodara_core/core_interfaces.h"
#include "p2p/net_node.h"
#include "rpc/zmq_daemon_handler.h"
#include "rpc/rpc_node.h"

namespace nodara {

namespace node_adapter_detail {

inline void append_entries(const std::vector<nodetool::peerlist_entry>& from, std::vector<rpc_peer_entry>& to) {
  to.reserve(to.size() + from.size());
  for (const nodetool::peerlist_entry& e : from)
    to.push_back({e.adr, e.id, e.last_seen, e.pruning_seed, e.rpc_port, e.rpc_credits_per_hash});
}

// A download span as the RPC server reports it; `speed` is the span's
// connection's rate relative to the fastest one.
template <typename t_span>
rpc_sync_span sync_span(const t_span& span, float speed) {
  rpc_sync_span out;
  out.start_block_height = span.start_block_height;
  out.nblocks = span.nblocks;
  out.connection_id = boost::uuids::to_string(span.connection);
  out.connection_id.erase(std::remove(out.connection_id.begin(), out.connection_id.end(), '-'),
                          out.connection_id.end());
  out.rate = span.rate;
  out.speed = speed;
  out.size = span.size;
  out.remote_address = span.origin.empty() ? "<none>" : span.origin.str();
  return out;
}

}  // namespace node_adapter_detail

template <typename t_protocol>
class rpc_node_adapter final : public i_rpc_node {
 public:
  rpc_node_adapter(nodetool::node_server& node, t_protocol& protocol) : m_node(node), m_protocol(protocol) {}

  bool is_remote_host_allowed(const lattis::net_utils::network_address& address, std::time_t* t) override {
    return m_node.is_remote_host_allowed(address, t);
  }
  bool block_host(const lattis::net_utils::network_address& address, std::time_t seconds, bool add_only) override {
    return m_node.block_host(address, seconds, add_only);
  }
  bool is_host_blocked(const lattis::net_utils::network_address& address, std::time_t* seconds_left) override {
    return m_node.is_host_blocked(address, seconds_left);
  }
  bool unblock_host(const lattis::net_utils::network_address& address) override {
    return m_node.unblock_host(address);
  }
  bool block_subnet(const lattis::net_utils::ipv4_network_subnet& subnet, std::time_t seconds) override {
    return m_node.block_subnet(subnet, seconds);
  }
  bool unblock_subnet(const lattis::net_utils::ipv4_network_subnet& subnet) override {
    return m_node.unblock_subnet(subnet);
  }
  std::map<std::string, std::time_t> get_blocked_hosts() override { return m_node.get_blocked_hosts(); }
  std::map<lattis::net_utils::ipv4_network_subnet, std::time_t> get_blocked_subnets() override {
    return m_node.get_blocked_subnets();
  }
  void change_max_out_public_peers(std::size_t count) override { m_node.change_max_out_public_peers(count); }
  std::uint32_t get_max_out_public_peers() override { return m_node.get_max_out_public_peers(); }
  void change_max_in_public_peers(std::size_t count) override { m_node.change_max_in_public_peers(count); }
  std::uint32_t get_max_in_public_peers() override { return m_node.get_max_in_public_peers(); }
  void get_public_peerlist(std::vector<rpc_peer_entry>& gray, std::vector<rpc_peer_entry>& white) override {
    std::vector<nodetool::peerlist_entry> node_gray, node_white;
    m_node.get_public_peerlist(node_gray, node_white);
    node_adapter_detail::append_entries(node_gray, gray);
    node_adapter_detail::append_entries(node_white, white);
  }
  void get_peerlist(std::vector<rpc_peer_entry>& gray, std::vector<rpc_peer_entry>& white) override {
    std::vector<nodetool::peerlist_entry> node_gray, node_white;
    m_node.get_peerlist(node_gray, node_white);
    node_adapter_detail::append_entries(node_gray, gray);
    node_adapter_detail::append_entries(node_white, white);
  }
  std::size_t get_public_outgoing_connections_count() override {
    return m_node.get_public_outgoing_connections_count();
  }
  std::size_t get_public_connections_count() override {
    return static_cast<std::size_t>(m_node.get_public_connections_count());
  }
  std::size_t get_public_white_peers_count() override { return m_node.get_public_white_peers_count(); }
  std::size_t get_public_gray_peers_count() override { return m_node.get_public_gray_peers_count(); }
  void set_rpc_credits_per_hash(std::uint32_t credits_per_hash) override {
    m_node.set_rpc_credits_per_hash(credits_per_hash);
  }
  void send_stop_signal() override { m_node.send_stop_signal(); }
  bool is_synchronized() override { return m_protocol.is_synchronized(); }
  bool no_sync() override { return m_protocol.no_sync(); }
  bool is_busy_syncing() override { return m_protocol.is_busy_syncing(); }
  std::list<connection_info> get_connections() override { return m_protocol.get_connections(); }
  rpc_sync_picture get_sync_picture(std::uint64_t blockchain_height) override {
    rpc_sync_picture picture;
    picture.next_needed_pruning_seed = m_protocol.get_next_needed_pruning_stripe().second;
    const auto& queue = m_protocol.get_block_queue();
    // The queue's lock is re-entrant: get_speed may be asked inside foreach.
    queue.foreach([&](const auto& span) {
      picture.spans.push_back(node_adapter_detail::sync_span(span, queue.get_speed(span.connection)));
      return true;
    });
    picture.overview = queue.get_overview(blockchain_height);
    return picture;
  }
  bool relay_local_transaction(std::string tx_blob) override {
    std::vector<blobdata> blobs;
    blobs.push_back(std::move(tx_blob));
    return m_protocol.relay_transactions(std::move(blobs), boost::uuids::nil_uuid(), lattis::net_utils::zone::invalid,
                                         relay_method::local) != lattis::net_utils::zone::invalid;
  }
  void relay_pool_transaction(std::string tx_blob, relay_method method) override {
    std::vector<blobdata> blobs;
    blobs.push_back(std::move(tx_blob));
    m_protocol.relay_transactions(std::move(blobs), boost::uuids::nil_uuid(), lattis::net_utils::zone::invalid,
                                  method);
  }

 private:
  nodetool::node_server& m_node;
  t_protocol& m_protocol;
};

class daemon_peers_adapter final : public rpc::i_daemon_peers {
 public:
  daemon_peers_adapter(nodetool::node_server& node, i_nodara_protocol& protocol) : m_node(node), m_protocol(protocol) {}

  i_nodara_protocol& protocol() override { return m_protocol; }
  std::size_t public_connections_count() override {
    return static_cast<std::size_t>(m_node.get_public_connections_count());
  }
  std::size_t public_outgoing_connections_count() override { return m_node.get_public_outgoing_connections_count(); }
  std::size_t public_white_peers_count() override { return m_node.get_public_white_peers_count(); }
  std::size_t public_gray_peers_count() override { return m_node.get_public_gray_peers_count(); }

 private:
  nodetool::node_server& m_node;
  i_nodara_protocol& m_protocol;
};

}  // namespace nodara
