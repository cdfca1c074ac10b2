// The peer-to-peer node as the RPC server and the ZeroMQ handler see it.
// The node is a template over its protocol handler, so these adapters are
// templates too; the daemon makes one of each over its node. The protocol
// handler answers the synchronisation questions and must provide
// is_synchronized(), no_sync() and is_busy_syncing(), and be the
// i_nodara_protocol the ZeroMQ handler relays through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <boost/uuid/nil_generator.hpp>

#include "network_address.h"
#include "nodara_core/core_interfaces.h"
#include "p2p/net_node.h"
#include "rpc/daemon_handler.h"
#include "rpc/rpc_node.h"

namespace nodara {

namespace node_adapter_detail {

inline void append_entries(const std::vector<nodetool::peerlist_entry>& from, std::vector<rpc_peer_entry>& to) {
  to.reserve(to.size() + from.size());
  for (const nodetool::peerlist_entry& e : from)
    to.push_back({e.adr, e.id, e.last_seen, e.pruning_seed, e.rpc_port, e.rpc_credits_per_hash});
}

}  // namespace node_adapter_detail

template <typename t_node>
class rpc_node_adapter final : public i_rpc_node {
 public:
  explicit rpc_node_adapter(t_node& node) : m_node(node) {}

  bool is_remote_host_allowed(const lattis::net_utils::network_address& address, std::time_t* t) override {
    return m_node.is_remote_host_allowed(address, t);
  }
  bool block_host(const lattis::net_utils::network_address& address, std::time_t seconds, bool add_only) override {
    return m_node.block_host(address, seconds, add_only);
  }
  bool is_host_blocked(const lattis::net_utils::network_address& address, std::time_t* seconds_left) override {
    return m_node.is_host_blocked(address, seconds_left);
  }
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
  bool is_synchronized() override { return m_node.get_payload_object().is_synchronized(); }
  bool no_sync() override { return m_node.get_payload_object().no_sync(); }
  bool is_busy_syncing() override { return m_node.get_payload_object().is_busy_syncing(); }
  void relay_local_transaction(std::string tx_blob) override {
    std::vector<blobdata> blobs;
    blobs.push_back(std::move(tx_blob));
    m_node.get_payload_object().relay_transactions(std::move(blobs), boost::uuids::nil_uuid(),
                                                   lattis::net_utils::zone::invalid, relay_method::local);
  }

 private:
  t_node& m_node;
};

template <typename t_node>
class daemon_peers_adapter final : public rpc::i_daemon_peers {
 public:
  explicit daemon_peers_adapter(t_node& node) : m_node(node) {}

  i_nodara_protocol& protocol() override { return m_node.get_payload_object(); }
  std::size_t public_connections_count() override {
    return static_cast<std::size_t>(m_node.get_public_connections_count());
  }
  std::size_t public_outgoing_connections_count() override { return m_node.get_public_outgoing_connections_count(); }
  std::size_t public_white_peers_count() override { return m_node.get_public_white_peers_count(); }
  std::size_t public_gray_peers_count() override { return m_node.get_public_gray_peers_count(); }

 private:
  t_node& m_node;
};

}  // namespace nodara
