// What the RPC server uses of the peer-to-peer node and of the protocol
// handler it carries: the connection filter, bans, peer lists, connection
// counts and limits, the open connections, the synchronisation state and
// download queue, the stop signal and the relay of transactions. The node implements
// it; tests drive the server through a double.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "net/connection_filter.h"
#include "net/network_address.h"
#include "nodara_core/core_interfaces.h"
#include "nodara_protocol/defs/connection_info.h"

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

// One span of the block download queue.
struct rpc_sync_span {
  std::uint64_t start_block_height = 0;
  std::uint64_t nblocks = 0;
  std::string connection_id;  // 32 lowercase hex digits
  float rate = 0;             // bytes per second of the download
  float speed = 1;            // the connection's rate relative to the fastest one
  std::uint64_t size = 0;
  std::string remote_address;  // "<none>" when the span has no address
};

// The protocol handler's download state at one chain height.
struct rpc_sync_picture {
  std::uint32_t next_needed_pruning_seed = 0;
  std::vector<rpc_sync_span> spans;  // in the queue's order
  std::string overview;              // one mark per span (the block queue's picture)
};

class i_rpc_node : public lattis::net_utils::i_connection_filter {
 public:
  virtual ~i_rpc_node() = default;

  // Sets the host's ban end to now + seconds; false for an address that
  // cannot be banned.
  virtual bool block_host(const lattis::net_utils::network_address& address, std::time_t seconds,
                          bool add_only) = 0;
  virtual bool is_host_blocked(const lattis::net_utils::network_address& address, std::time_t* seconds_left) = 0;
  virtual bool unblock_host(const lattis::net_utils::network_address& address) = 0;
  virtual bool block_subnet(const lattis::net_utils::ipv4_network_subnet& subnet, std::time_t seconds) = 0;
  virtual bool unblock_subnet(const lattis::net_utils::ipv4_network_subnet& subnet) = 0;
  // Copies of the ban maps: the wall-clock second each ban ends.
  virtual std::map<std::string, std::time_t> get_blocked_hosts() = 0;
  virtual std::map<lattis::net_utils::ipv4_network_subnet, std::time_t> get_blocked_subnets() = 0;

  // The public zone's connection limits; a lower limit closes connections
  // above it.
  virtual void change_max_out_public_peers(std::size_t count) = 0;
  virtual std::uint32_t get_max_out_public_peers() = 0;
  virtual void change_max_in_public_peers(std::size_t count) = 0;
  virtual std::uint32_t get_max_in_public_peers() = 0;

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
  // One summary per open connection, in the protocol handler's order.
  virtual std::list<connection_info> get_connections() = 0;
  virtual rpc_sync_picture get_sync_picture(std::uint64_t blockchain_height) = 0;

  // Hands a transaction the core has accepted to the network, as one this
  // node made itself: false when no connection took it (its zone has no
  // outgoing connection), so that it waits in the pool to be relayed.
  virtual bool relay_local_transaction(std::string tx_blob) = 0;
  // Hands one pool transaction to the network again, by `method`.
  virtual void relay_pool_transaction(std::string tx_blob, relay_method method) = 0;
};

}  // namespace nodara
