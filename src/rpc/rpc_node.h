// What the RPC server uses of the peer-to-peer node and of the protocol
// handler it carries: the connection filter, bans, peer lists, connection
// counts, the synchronisation state, the stop signal and the relay of
// transactions submitted over RPC. The node implements
// it; tests drive the server through a double.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "network_address.h"
#include "tcp_connection_support.h"

namespace nodara {

// One entry of a peer list as the server reads it.
struct rpc_peer_entry {
  lattis::net_utils::network_address address;  // empty: the entry has none
  std::uint64_t id = 0;
  std::int64_t last_seen = 0;
  std::uint32_t pruning_seed = 0;
  std::uint16_t rpc_port = 0;
  std::uint32_t rpc_credits_per_hash = 0;
};

class i_rpc_node : public lattis::net_utils::i_connection_filter {
 public:
  virtual ~i_rpc_node() = default;

  // Sets the host's ban end to now + seconds; false for an address that
  // cannot be banned.
  virtual bool block_host(const lattis::net_utils::network_address& address, std::time_t seconds,
                          bool add_only) = 0;
  virtual bool is_host_blocked(const lattis::net_utils::network_address& address, std::time_t* seconds_left) = 0;

  // Copies of the peer lists: of the public zone, or of every zone.
  virtual void get_public_peerlist(std::vector<rpc_peer_entry>& gray, std::vector<rpc_peer_entry>& white) = 0;
  virtual void get_peerlist(std::vector<rpc_peer_entry>& gray, std::vector<rpc_peer_entry>& white) = 0;

  // Public-zone counts.
  virtual std::size_t get_public_outgoing_connections_count() = 0;
  virtual std::size_t get_public_connections_count() = 0;
  virtual std::size_t get_public_white_peers_count() = 0;
  virtual std::size_t get_public_gray_peers_count() = 0;

  // The RPC price this node advertises to its peers.
  virtual void set_rpc_credits_per_hash(std::uint32_t credits_per_hash) = 0;

  // Stops the node; safe from any thread.
  virtual void send_stop_signal() = 0;

  // The protocol handler: synchronised with its peers, running without
  // synchronisation, in the middle of a synchronisation step (a test that
  // does not wait).
  virtual bool is_synchronized() = 0;
  virtual bool no_sync() = 0;
  virtual bool is_busy_syncing() = 0;

  // Hands a transaction the core has accepted to the network, as one this
  // node made itself.
  virtual void relay_local_transaction(std::string tx_blob) = 0;
};

}  // namespace nodara
